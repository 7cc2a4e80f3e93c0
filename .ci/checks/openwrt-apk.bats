#!/usr/bin/env bats
# The client on a router from the signed apk feed, as openwrt.bats has it
# from the opkg feed, for what is apk's own: the install from the signed
# index, the refusals, the upgrade, the removal and the install from copied
# files. The .apk installs the .ipk's very files (the second case), so the
# cases of the client itself, the same path under either manager, run once,
# under opkg. The cases are .ci/lib/openwrt-cases.sh's; the stage
# openwrt@apk.

setup_file() { openwrt_setup_file; }
teardown() { lab_teardown; }
teardown_file() { lab_teardown_file; }

manager=${DDNS_MANAGER:-apk}
# shellcheck source=.ci/lib/lab.sh
. "$BATS_TEST_DIRNAME/../lib/lab.sh"
# shellcheck source=.ci/lib/openwrt-cases.sh
. "$BATS_TEST_DIRNAME/../lib/openwrt-cases.sh"

@test "the README's install lines with a fingerprint that is not the key's: they stop, nothing trusted, added or installed" { lab_case wrong_key; }
@test "install from the signed feed, by the README's lines" { lab_case install; }
@test "apk installs the .ipk's files, byte for byte and with their modes" { lab_case same_files; }
@test "a feed whose index was changed after signing is refused" { lab_case refused changed-index; }
@test "a feed whose package is not the one its index names is refused" { lab_case refused other-package; }
@test "a feed whose index another key signed is refused" { lab_case refused other-key; }
@test "the newer release from the feed, by the README's upgrade line" { lab_case upgrade; }
@test "remove takes the client and keeps the edited configuration" { lab_case remove; }
@test "install again from files copied to the router, by the README's lines" { lab_case reinstall; }
@test "the upgrade from 1.15, whose passwords were in the configuration: each moves to its file, and every account sends on" { lab_case from_previous; }
