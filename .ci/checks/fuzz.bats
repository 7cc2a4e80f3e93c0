#!/usr/bin/env bats
# The fuzz stage: the command line and the encoder, fuzzed for 60 seconds,
# from the corpus in tests/fuzz/corpus.

setup() { cd "$BATS_TEST_DIRNAME/../.." || return; }

@test "the command line and the encoder, fuzzed for 60 seconds, find nothing" {
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  local dir=build/fuzz/run
  rm -rf "$dir" && mkdir -p "$dir/corpus" "$dir/findings"
  build/fuzz/tests/fuzz/command_line_fuzz -max_total_time=60 -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$dir/findings/" "$dir/corpus" tests/fuzz/corpus
}
