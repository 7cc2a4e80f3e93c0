#!/usr/bin/env bats
# The test stage: the suite, by the README's own command, which the lint
# stage holds to this one.

setup() { cd "$BATS_TEST_DIRNAME/../.." || return; }

@test "the test suite, by the README's own command" {
  cmake --workflow --preset test
}
