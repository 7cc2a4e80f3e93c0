#!/usr/bin/env bats
# The router's web page from the signed apk feed, as luci.bats has it from
# the opkg feed, for what is apk's own: the install, a login, one save, and
# the removal. The page package is one file for every feed, and its path
# under procd and LuCI is the same whichever manager installed it, so its
# other cases run once, under opkg. The cases are .ci/lib/luci-cases.sh's;
# the stage luci@apk.

setup_file() { luci_setup_file; }
teardown() { lab_teardown; }
teardown_file() { lab_teardown_file; }

manager=${DDNS_MANAGER:-apk}
# shellcheck source=.ci/lib/lab.sh
. "$BATS_TEST_DIRNAME/../lib/lab.sh"
# shellcheck source=.ci/lib/luci-cases.sh
. "$BATS_TEST_DIRNAME/../lib/luci-cases.sh"

@test "the client and its page install from the signed feed, by the README's lines" { lab_case install; }
@test "root logs in with the root password, and the page opens" { lab_case login; }
@test "an account added in the dialog is saved, run by procd, and sends the right datagram" { lab_case add; }
@test "removing the page keeps the clients running" { lab_case remove; }
