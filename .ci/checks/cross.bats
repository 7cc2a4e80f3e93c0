#!/usr/bin/env bats
# The cross stage: the suite built for s390x (big-endian) and armhf
# (32-bit), and run under qemu-user.

setup() { cd "$BATS_TEST_DIRNAME/../.." || return; }

@test "the suite built for s390x, big-endian, under qemu-user" {
  cmake --workflow --preset cross-s390x
}

@test "the suite built for armhf, 32-bit, under qemu-user" {
  cmake --workflow --preset cross-armhf
}
