#!/usr/bin/env bats
# The sanitize stage: the suite under AddressSanitizer and UBSan.

setup() { cd "$BATS_TEST_DIRNAME/../.." || return; }

@test "the test suite under AddressSanitizer and UBSan" {
  cmake --workflow --preset sanitize
}
