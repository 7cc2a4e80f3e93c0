#!/usr/bin/env bats
# The analysis stage: clang-tidy and cppcheck find nothing in src/.

setup() { cd "$BATS_TEST_DIRNAME/../.." || return; }

@test "clang-tidy finds nothing in src/" {
  [ -f build/test/compile_commands.json ] || cmake --preset test >/dev/null
  # shellcheck disable=SC2046 # a file a word
  clang-tidy -p build/test --quiet $(git ls-files 'src/*.cpp')
}

@test "cppcheck finds nothing in src/" {
  cppcheck --enable=warning,style,performance,portability --std=c++20 --error-exitcode=1 \
    --inline-suppr --quiet -I src src
}
