#!/usr/bin/env bats
# The bench stage: one update's cost against a minimal C program with the
# same system calls (bench/run says how).

setup() { cd "$BATS_TEST_DIRNAME/../.." || return; }

@test "the cost of one update against a minimal C program" {
  bench/run
}
