#!/usr/bin/env bats
# The router's web page of ddns-client, luci-app-ddns-client, used in
# Debian's chromium (driven by playwright-core, .ci/browser) as a user uses
# it, against OpenWrt's own web interface: LuCI, rpcd and uhttpd, built from
# OpenWrt's sources and started by procd from their own init scripts, in
# the router root of the openwrt check (.ci/lib/openwrt-root.sh). uhttpd
# listens on loopback in the router's network, where the browser runs too.
# Both packages come from the release's signed feed, by the README's lines.
#
# DDNS_MANAGER says which package manager's root: opkg or apk; the stage
# luci@opkg runs every case here, and luci@apk those of luci-apk.bats. The
# cases are in .ci/lib/luci-cases.sh. Each use of the page leaves a
# screenshot in build/luci-shots-MANAGER/, named by its case; a failing case
# names it.

setup_file() { luci_setup_file; }
teardown() { lab_teardown; }
teardown_file() { lab_teardown_file; }

manager=${DDNS_MANAGER:-opkg}
# shellcheck source=.ci/lib/lab.sh
. "$BATS_TEST_DIRNAME/../lib/lab.sh"
# shellcheck source=.ci/lib/luci-cases.sh
. "$BATS_TEST_DIRNAME/../lib/luci-cases.sh"

@test "the client and its page install from the signed feed, by the README's lines" { lab_case install; }
@test "root logs in with the root password, and the page opens" { lab_case login; }
@test "a fresh install, its example account alone and disabled: the page shows it, looks nothing up, and answers each call at once" { lab_case fresh; }
@test "the grid lists the accounts of /etc/config/ddns-client" { lab_case grid; }
@test "an account added in the dialog is saved, run by procd, and sends the right datagram" { lab_case add; }
@test "an edited account's client alone restarts, and sends its new domain" { lab_case edit; }
@test "an account disabled in the grid stops, the others run on" { lab_case disable; }
@test "a deleted account is gone from the file, and its client stops" { lab_case delete; }
@test "each bad account of the shared table is refused in the browser; nothing is saved or started" { lab_case refused; }
@test "the status shows running with its PID, disabled, refused, stopped, and the update's log line" { lab_case status; }
@test "markup in a login, a logged line and a refusal shows as text; no element of it appears, no handler runs, other lines under the tag are dropped" { lab_case markup; }
@test "a domain that points where the update put it: the page shows its address beside the one it should have, agrees, and when the client last sent" { lab_case agrees; }
@test "an interface with a private address: the page shows both and says it cannot compare; the last update and its line show" { lab_case private; }
@test "a domain that has no address: the page says so" { lab_case no_address; }
@test "the domain's answer changes while the page is open: its next refresh shows that it differs" { lab_case differs; }
@test "a name server that stops answering: the page says so within the lookup's limit and two refreshes, and each call of rpcd is answered within 1.5 s" { lab_case silent; }
@test "a domain written to look like another account's log line: each account's last update and lines are its own client's" { lab_case impostor; }
@test "an update server that the router cannot look up: the account's status says so" { lab_case lookup_failed; }
@test "the page shows a time in one form, in the router's local time, on any day of any month and on 29 February" { lab_case time_form; }
@test "the page is in Polish when LuCI is" { lab_case polish; }
@test "its verdicts and its last update are in Polish too: one domain that agrees, one that differs" { lab_case polish_verdicts; }
@test "a login without the page's grant sees neither the page nor the configuration over /ubus" { lab_case denied; }
@test "a login that may read all and write nothing sees the accounts and their status, and no password, by ubus or on the page and its dialog" { lab_case readonly; }
@test "Save & Apply whose confirm never comes is rolled back by rpcd, and the account runs again" { lab_case rollback; }
@test "without the init script, the page says so in one line and offers nothing" { lab_case missing; }
@test "removing the page keeps the clients running" { lab_case remove; }
