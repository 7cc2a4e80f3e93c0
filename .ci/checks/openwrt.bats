#!/usr/bin/env bats
# The client on a router, installed from the signed OpenWrt feed that
# scripts/release-files writes for the machine's own CPU, in a router-like
# root with OpenWrt's own procd, ubusd, logd, uci, opkg, opkg-key, usign and
# apk (.ci/lib/openwrt-root.sh), by the README's words where it has them.
# The feed is the one that the release-files stage made for this commit,
# with that run's throwaway keys; when that stage has not run, it is built
# here so. The lab's web server serves it on loopback, in the router's
# network.
#
# DDNS_MANAGER says which package manager's root: opkg (signatures checked,
# as OpenWrt ships it) or apk; the stage openwrt@opkg runs every case here,
# and openwrt@apk those of openwrt-apk.bats. The cases are in
# .ci/lib/openwrt-cases.sh.
# What each architecture's packages hold is the release-files check's.

setup_file() { openwrt_setup_file; }
teardown() { lab_teardown; }
teardown_file() { lab_teardown_file; }

manager=${DDNS_MANAGER:-opkg}
# shellcheck source=.ci/lib/lab.sh
. "$BATS_TEST_DIRNAME/../lib/lab.sh"
# shellcheck source=.ci/lib/openwrt-cases.sh
. "$BATS_TEST_DIRNAME/../lib/openwrt-cases.sh"

@test "the README's install lines with a fingerprint that is not the key's: they stop, nothing trusted, added or installed" { lab_case wrong_key; }
@test "install from the signed feed, by the README's lines" { lab_case install; }
@test "the README's first account, its password typed at a prompt that does not show it, sends" { lab_case first_account; }
@test "two accounts set with uci send their updates when started" { lab_case accounts; }
@test "no password stands on a command line, in ubus, in the configuration or in a file that another user reads" { lab_case secrets; }
@test "the client runs as a user of its own, and sends" { lab_case own_user; }
@test "each account's trace line is in the log" { lab_case log; }
@test "status names each account, running with its PID, and the disabled one" { lab_case status; }
@test "a changed account is restarted alone, and sends its new domain" { lab_case changed; }
@test "the WAN coming up sends one update for the account that follows it" { lab_case wan; }
@test "the LAN coming up sends one update for the account that follows it" { lab_case lan; }
@test "a killed client is started again" { lab_case respawn; }
@test "an update server that cannot be looked up: the client tries again less and less often, and the log holds a line a try" { lab_case outage; }
@test "a feed whose index was changed after signing is refused" { lab_case refused changed-index; }
@test "a feed whose package is not the one its index names is refused" { lab_case refused other-package; }
@test "a feed whose index another key signed is refused" { lab_case refused other-key; }
@test "each bad account is refused, with its reason in the log" { lab_case bad_accounts; }
@test "stop ends every client at once" { lab_case stop; }
@test "the newer release from the feed, by the README's upgrade line" { lab_case upgrade; }
@test "remove takes the client and keeps the edited configuration" { lab_case remove; }
@test "install again from files copied to the router, by the README's lines" { lab_case reinstall; }
@test "the upgrade from 1.15, whose passwords were in the configuration: each moves to its file, and every account sends on" { lab_case from_previous; }
