#!/usr/bin/env bats
# The caches stage: what the other stages take from the lab's cache
# (scripts/lib/cache.sh), built now if this machine has not built it yet,
# so that a whole run starts it at once, beside lint and test, rather than
# when a stage first asks for it. Each entry is built under its lock, so a
# stage that asks for one meanwhile waits for it, and none is built twice.

setup() { cd "$BATS_TEST_DIRNAME/../.." || return; }
# shellcheck source=scripts/lib/lists.sh
. "$BATS_TEST_DIRNAME/../../scripts/lib/lists.sh"

@test "OpenWrt's tools, for the OpenWrt bed" {
  .ci/beds/openwrt/tools
}

@test "the feeds' tools: usign, apk-tools and po2lmo" {
  scripts/usign && scripts/apk-tools && scripts/po2lmo
}

@test "musl for each device CPU that Debian has none for" {
  local triple libc flags
  while read -r _ _ triple libc flags _; do
    [ "$libc" = source ] || continue
    [ "$flags" != - ] || flags=""
    # shellcheck disable=SC2086 # the flags are words of their own
    cmake/toolchains/build-musl "$triple" ${flags//,/ } </dev/null
  done < <(device_cpus)
}

@test "OpenWrt's web interface, for the OpenWrt bed" {
  .ci/beds/openwrt/web
}

@test "each Debian release's trees, for the booted beds" {
  local release kind
  while read -r release _; do
    for kind in "" network build podman; do
      [ "$kind" != build ] || [ "$release" != "$(machine_release)" ] || continue
      # Podman's road is booted on the machine's own release alone.
      [ "$kind" != podman ] || [ "$release" = "$(machine_release)" ] || continue
      .ci/beds/debian/tree "$release" $kind </dev/null
    done
  done < <(debian_releases)
}
