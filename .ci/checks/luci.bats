#!/usr/bin/env bats
# The router's web page of ddns-client, luci-app-ddns-client, used in
# Debian's chromium (driven by playwright-core, .ci/beds/browser) as a user uses
# it, against OpenWrt's own web interface: LuCI, rpcd and uhttpd, built from
# OpenWrt's sources and started by procd from their own init scripts, in
# the OpenWrt root of the openwrt check (.ci/beds/openwrt/driver.sh). uhttpd
# listens on loopback in the router's network, where the browser runs too.
# Both packages come from the release's signed feed, by the README's lines.
#
# DDNS_MANAGER says which package manager's root: opkg or apk. Each case is
# tagged with the managers it runs under: luci@opkg runs every case, and
# luci@apk what is apk's own, the install, a login, one save and the
# removal. The page package is one file for every feed, and its path under
# procd and LuCI is the same whichever manager installed it. Each case
# leaves a screenshot in build/luci-shots-MANAGER/, named by its case; a
# failing case names it.

setup_file() { luci_setup_file; }
teardown() { lab_teardown; }
teardown_file() { lab_teardown_file; }

manager=${DDNS_MANAGER:-opkg}
# shellcheck source=.ci/lab/lab.sh
. "$BATS_TEST_DIRNAME/../lab/lab.sh"
# shellcheck source=.ci/beds/openwrt/driver.sh
. "$BATS_TEST_DIRNAME/../beds/openwrt/driver.sh"

# bats test_tags=apk,opkg
@test "the client and its page install from the signed feed, by the README's lines" {
  in_openwrt_sh install "$(readme_install_page)"
  in_openwrt test -x /usr/bin/ddns-client || fail "no /usr/bin/ddns-client after the install"
  in_openwrt test -f /www/luci-static/resources/view/ddns-client.js || fail "no page after the install"
  if [ "$manager" = opkg ]; then
    in_openwrt /bin/opkg list-installed | grep -q '^luci-app-ddns-client ' || fail "opkg lists no luci-app-ddns-client"
  else
    in_openwrt /usr/bin/apk info -e luci-app-ddns-client >/dev/null || fail "apk lists no luci-app-ddns-client"
  fi
}

# bats test_tags=apk,opkg
@test "root logs in with the root password, and the page opens" {
  needs "the client and its page install from the signed feed, by the README's lines"
  browse login login
  [ "$(shown .heading)" = "Dynamic DNS client" ] || fail "the page's heading: $(shown .heading)"
}

# Right after the install, the one account is the package's example,
# disabled: the page shows it, nothing is looked up, and the status call
# that the page makes at each refresh is answered at once. Each call that
# waited on a lookup would take 400 ms.
# bats test_tags=opkg
@test "a fresh install, its example account alone and disabled: the page shows it, looks nothing up, and answers each call at once" {
  needs "the client and its page install from the signed feed, by the README's lines"
  [ "$(in_openwrt /sbin/uci show ddns-client | grep -c '=account$')" = 1 ] && [ "$(uci_get example.enabled)" = 0 ] ||
    fail "the install's configuration is not its example alone: $(in_openwrt /sbin/uci show ddns-client)"
  browse fresh status '[{"example": {"state": "disabled", "text": "Disabled"}}]' 15
  [ "$(row_of example | jq -c '[.points, .should, .verdict, .last]')" = '["—","—","—","None yet"]' ] ||
    fail "the example's row: $(row_of example)"
  local i start took slowest=0
  for i in 1 2 3 4 5; do
    start=$(now_ms)
    in_openwrt /bin/ubus call luci.ddns-client status >/dev/null || fail "rpcd's status call failed"
    took=$(($(now_ms) - start))
    [ "$took" -le "$slowest" ] || slowest=$took
  done
  step "the slowest of five status calls took $slowest ms"
  [ "$slowest" -lt 250 ] || fail "a status call took $slowest ms"
}

# bats test_tags=opkg
@test "the grid lists the accounts of /etc/config/ddns-client" {
  with_accounts
  browse grid grid
  local expected
  expected=$(printf '%s\n' 'example enabled=0 login=jan domain=home.example interval=30 interface=wan' \
    'home enabled=1 login=jan domain=dom.example interval=5 interface=wan' \
    'work enabled=1 login=anna domain=biuro.example.com interval=10 interface=lan')
  [ "$(shown '.[] | "\(.name) enabled=\(.enabled) login=\(.login) domain=\(.domain) interval=\(.interval) interface=\(.interface)"')" = "$expected" ] ||
    fail "the grid shows: $browsed"
}

# bats test_tags=apk,opkg
@test "an account added in the dialog is saved, run by procd, and sends the right datagram" {
  with_accounts
  running_accounts
  local before
  before=$(pids home work)
  forget_datagrams
  # A login with a Polish letter, two bytes in UTF-8, as the datagram
  # carries it.
  expect_account lukasz 'łukasz' 'p@ss "w0rd" $x' sklep.example.pl 192.0.2.7
  browse add add lukasz '{"login":"łukasz","password":"p@ss \"w0rd\" $x","domain":"sklep.example.pl","interval":"07","interface":"lan","address":"192.0.2.7"}'
  # The interval without its leading zero; the password in the account's
  # own file alone.
  [ "$(in_openwrt /sbin/uci show ddns-client.lukasz)" = "$(printf '%s\n' "ddns-client.lukasz=account" \
    "ddns-client.lukasz.enabled='1'" "ddns-client.lukasz.login='łukasz'" \
    "ddns-client.lukasz.domain='sklep.example.pl'" \
    "ddns-client.lukasz.interval='7'" "ddns-client.lukasz.interface='lan'" \
    "ddns-client.lukasz.address='192.0.2.7'")" ] ||
    fail "the file holds: $(in_openwrt /sbin/uci show ddns-client.lukasz)"
  [ "$(in_openwrt cat "$(password_file lukasz)")" = 'p@ss "w0rd" $x' ] &&
    [ "$(in_openwrt stat -c '%U %a' "$(password_file lukasz)")" = "ddns-client 400" ] ||
    fail "the password file: $(in_openwrt stat -c '%U %a' "$(password_file lukasz)") $(in_openwrt cat "$(password_file lukasz)")"
  expect_datagrams 1 15 lukasz
  [ -n "$(instance_pid lukasz)" ] || fail "procd runs no client for the new account"
  [ "$(pids home work)" = "$before" ] || fail "the other accounts were restarted"
}

# bats test_tags=opkg
@test "an edited account's client alone restarts, and sends its new domain" {
  needs "an account added in the dialog is saved, run by procd, and sends the right datagram"
  running_accounts
  local before work_pid
  before=$(pids home lukasz) work_pid=$(instance_pid work)
  forget_datagrams
  expect_account work-moved anna "$password_work" nowe-biuro.example.com
  browse edit edit work '{"domain":"nowe-biuro.example.com"}'
  [ "$(uci_get work.domain)" = nowe-biuro.example.com ] || fail "the file holds domain $(uci_get work.domain)"
  expect_datagrams 1 15 work-moved
  reloaded
  [ "$(pids home lukasz)" = "$before" ] || fail "accounts that were not edited were restarted"
  [ -n "$(instance_pid work)" ] && [ "$(instance_pid work)" != "$work_pid" ] || fail "the edited account was not restarted"
}

# bats test_tags=opkg
@test "an account disabled in the grid stops, the others run on" {
  needs "an edited account's client alone restarts, and sends its new domain"
  running_accounts
  local before
  before=$(pids home lukasz)
  browse disable enable work 0
  [ "$(uci_get work.enabled)" = 0 ] || fail "the file holds enabled '$(uci_get work.enabled)'"
  stopped_alone work "$before"
}

# bats test_tags=opkg
@test "a deleted account is gone from the file, and its client stops" {
  needs "an account disabled in the grid stops, the others run on"
  local before
  in_openwrt /sbin/uci set ddns-client.work.enabled=1
  uci_apply
  wait_for 10 has_instance work || fail "work did not run again, to be deleted"
  reloaded
  before=$(pids home lukasz)
  browse delete delete work
  ! in_openwrt /sbin/uci -q get ddns-client.work >/dev/null || fail "the deleted account is still in the file"
  stopped_alone work "$before"
}

# bats test_tags=opkg
@test "each bad account of the shared table is refused in the browser; nothing is saved or started" {
  with_accounts
  running_accounts
  local option value how rows=() file before clients_before
  # The rows that a user meets on the page; the stored ones, as the
  # configuration has them, each in an account of its own.
  while IFS='|' read -r option value _ how <&3; do
    case $how in
      typed) rows+=("$(jq -cn --arg option "$option" --arg value "$(printf '%b' "$value")" \
        '{name: "nowe", $option, $value, stored: false}')") ;;
      stored)
        set_bad "bad_$option" "$option" "$value"
        rows+=("$(jq -cn --arg name "bad_$option" --arg option "$option" --arg value "$(printf '%b' "$value")" \
          '{$name, $option, $value, stored: true}')")
        ;;
    esac
  done 3< <(bad_accounts)
  reloaded
  file=$work/refused.json
  printf '%s\n' "${rows[@]}" | jq -s . >"$file"
  before=$(in_openwrt /sbin/uci export ddns-client)
  clients_before=$(client_pids | sort)
  browse refused refuse "$file"
  printf '%s\n' "$browsed" | jq -r '.[]' | while read -r line; do step "refused: $line"; done
  [ "$(shown length)" -eq "${#rows[@]}" ] || fail "the page refused $(shown length) of ${#rows[@]} rows"
  [ "$(in_openwrt /sbin/uci export ddns-client)" = "$before" ] || fail "the page saved something"
  [ -z "$(instance_pid nowe)" ] || fail "a client runs for the refused account"
  [ "$(client_pids | sort)" = "$clients_before" ] || fail "clients were started or stopped"
  for option in login password domain; do in_openwrt /sbin/uci -q delete "ddns-client.bad_$option" || true; done
  uci_apply
  reloaded
}

# bats test_tags=opkg
@test "the status shows running with its PID, disabled, refused, stopped, and the update's log line" {
  needs "an account added in the dialog is saved, run by procd, and sends the right datagram"
  running_accounts
  local home trace why browsed
  set_bad zly interval 4
  wait_for 5 openwrt_logged "account 'zly' not started: interval '4'" || fail "zly was not refused"
  home=$(instance_pid home)
  # What the client writes in ISO-8859-2, the page shows in UTF-8.
  trace=$(trace_line jan dom.example | iconv -f ISO-8859-2 -t UTF-8)
  changed_while_open status "$(jq -cn --arg pid "$home" --arg trace "$trace" --arg type "$(schema_type interval)" '[
    {home: {state: "running", text: "Running (PID \($pid))", log: $trace},
     example: {state: "disabled", text: "Disabled"},
     zly: {state: "refused", text: "Not started: interval '"'"'4'"'"' is not \($type)"}},
    {home: {state: "stopped", text: "Stopped"}, lukasz: {state: "stopped", text: "Stopped"}}]')" 40 stop_service
  # The refused account goes whatever the page showed, for the cases after.
  in_openwrt /sbin/uci delete ddns-client.zly
  uci_apply
  [ -z "$why" ] || fail "$why; screenshot $shots/status.png"
  running_accounts
}

# Text that the router holds, which its owner or any program that logs
# may have chosen, holding markup whose handler would set a flag: a login
# (in the client's trace line), a line logged with the client's PID, and a
# value that the init script quotes in its refusal. The page shows each as
# the same characters, holds no element of it, and runs no handler. Lines
# that others log under the tag, without the client's PID, are on no
# account's row, and a refused account, which no client runs, has none.
# bats test_tags=opkg
@test "markup in a login, a logged line and a refusal shows as text; no element of it appears, no handler runs, other lines under the tag are dropped" {
  with_accounts
  running_accounts
  local login='<img src=/x onerror=ran_l=1>' line='<img src=/x onerror=ran_g=1>'
  local address='<img src=/x onerror=ran_r=1>' pid trace reason wanted ran
  local why=""
  local -A flag_of=([ran_l]="the login, in the trace line" [ran_g]="the line logged with the client's PID"
    [ran_r]="the refused account's reason" [ran_d]="a line logged under the tag without a PID"
    [ran_f]="a refusal of a running account, logged by another program")
  uci_set znaki=account "znaki.login=$login" znaki.password=haslo znaki.domain=znaki.example \
    zle=account zle.login=ala zle.password=haslo zle.domain=zly.example "zle.address=$address"
  uci_apply
  trace=$(trace_line "$login" znaki.example | iconv -f ISO-8859-2 -t UTF-8)
  reason="address '$address' is not $(schema_type address)"
  wait_for 15 openwrt_logged "$(trace_line "$login" znaki.example)" || fail "znaki's client logged no trace line"
  wait_for 5 openwrt_logged "account 'zle' not started: $reason" || fail "zle was not refused"
  pid=$(instance_pid znaki)
  in_openwrt /usr/bin/logger -t "ddns-client[$pid]" "$line"
  in_openwrt /usr/bin/logger -t ddns-client '<img src=/x onerror=ran_d=1>'
  in_openwrt /usr/bin/logger -t ddns-client "account 'home' not started: <img src=/x onerror=ran_f=1>"
  wanted=$(jq -cn --arg line "$line" --arg reason "Not started: $reason" '{
    znaki: {state: "running", log: $line}, zle: {state: "refused", text: $reason}}')
  page markup markup "$wanted" 40 "$(IFS=,; echo "${!flag_of[*]}")" ||
    why="the page: $(cat "$work/browser.err")"
  in_openwrt /sbin/uci delete ddns-client.znaki
  in_openwrt /sbin/uci delete ddns-client.zle
  uci_apply
  reloaded
  [ -z "$why" ] || fail "$why; screenshot $shots/markup.png"
  for ran in $(shown '.ran[]'); do step "a handler ran, from ${flag_of[$ran]} ($ran)"; done
  [ "$(shown '.ran | length')" = 0 ] || fail "the page ran handlers of the router's data; screenshot $shots/markup.png"
  [ "$(shown '.tags | sort | join(" ")')" = "pre td th tr" ] ||
    fail "the status table holds elements $(shown '.tags | sort | join(" ")'), not pre td th tr alone"
  [ "$(shown .came)" = true ] || fail "the page did not come to show the data as text: $(shown .rows)"
  # Each row's log, without the time that begins each line.
  log_of() {
    shown ".rows[] | select(.name == \"$1\") | .log | split(\"\\n\")[] |
      sub(\"^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \"; \"\")"
  }
  [ "$(log_of znaki)" = "$(printf '%s\n' "$trace" "$line")" ] || fail "znaki's log shows: $(log_of znaki)"
  [ "$(log_of zle)" = None ] || fail "zle's log shows: $(log_of zle)"
  [ "$(shown '.rows[] | select(.name == "zle") | .text')" = "Not started: $reason" ] ||
    fail "zle's state shows: $(shown '.rows[] | select(.name == "zle") | .text')"
  [ "$(shown '[.rows[] | .log | select(test("ran_[df]"))] | length')" = 0 ] ||
    fail "a row shows a line that another program logged under the tag: $browsed"
}

# bats test_tags=opkg
@test "a domain that points where the update put it: the page shows its address beside the one it should have, agrees, and when the client last sent" {
  lookup_accounts
  browse agrees status "$(jq -cn --arg wan "$openwrt_wan_address" '[{
    home: {state: "running", check: "agrees", points: $wan, should: "\($wan) (on wan)", text: "Running"},
    lukasz: {state: "running", check: "agrees", points: "192.0.2.7", should: "192.0.2.7 (set in the account)"}}]')" 15
  local name
  for name in home lukasz; do
    [ "$(row_of "$name" | jq -r .verdict)" = "Agrees: the update took" ] || fail "$name's verdict: $(row_of "$name")"
    # The time of logd's record of the client's last trace line.
    shows_last_update "$name" ago s min h d || fail "$name's last update: $(row_of "$name" | jq -r .last)"
  done
}

# lanowe's interface has a private address: the service sees the router's
# public one, which the page cannot know. Its last update shows, and its
# log lists its trace line.
# bats test_tags=opkg
@test "an interface with a private address: the page shows both and says it cannot compare; the last update and its line show" {
  lookup_accounts
  browse private status '[{"lanowe": {"state": "running", "check": "private"}}]' 15
  local row
  row=$(row_of lanowe)
  [ "$(jq -r .points <<<"$row")" = 203.0.113.5 ] && [ "$(jq -r .should <<<"$row")" = "$openwrt_lan_address (on lan)" ] &&
    [ "$(jq -r .verdict <<<"$row")" = "Cannot compare: $openwrt_lan_address is a private or shared address, and the service sees your public one" ] ||
    fail "lanowe's row: $row"
  shows_last_update lanowe ago s min h d || fail "lanowe's last update: $(jq -r .last <<<"$row")"
  [[ $(jq -r .log <<<"$row") == *"$(trace_line ola lan.example | iconv -f ISO-8859-2 -t UTF-8)"* ]] ||
    fail "lanowe's log lists no trace line: $row"
}

# bats test_tags=opkg
@test "a domain that has no address: the page says so" {
  lookup_accounts
  dns_answers "$openwrt_wan_address dom.example" "192.0.2.7 sklep.example.pl"
  browse no_address status '[{"lanowe": {"state": "running", "check": "none", "points": "No address"}}]' 15
  [ "$(row_of lanowe | jq -r .verdict)" = "The domain has no address" ] || fail "lanowe's row: $(row_of lanowe)"
}

# The answer changes while the page stays open: the next refresh, within
# its 5 s and the lookup's wait, shows that the domain now points
# elsewhere.
# bats test_tags=opkg
@test "the domain's answer changes while the page is open: its next refresh shows that it differs" {
  lookup_accounts
  local why
  changed_while_open differs "$(jq -cn --arg wan "$openwrt_wan_address" '[
    {home: {state: "running", check: "agrees", points: $wan}},
    {home: {state: "running", check: "differs", points: "198.51.100.23"}}]')" 8 home_moved
  dns_answers "$openwrt_wan_address dom.example" "192.0.2.7 sklep.example.pl" "203.0.113.5 lan.example"
  [ -z "$why" ] || fail "$why; screenshot $shots/differs.png"
  [[ $(row_of home | jq -r .verdict) == "Differs: "* ]] || fail "home's verdict: $(row_of home)"
}

# A name server that takes every question and answers none, in place of
# dnsmasq, once the page shows home's domain agreeing: within the lookup's
# 2 s and two refreshes (the one that starts the lookup, and the next that
# shows it) the page says so, and every call that it makes of rpcd
# meanwhile is answered within a second and a half. A lookup with no limit
# of its own (5 s) would show it a refresh later.
# bats test_tags=opkg
@test "a name server that stops answering: the page says so within the lookup's limit and two refreshes, and each call of rpcd is answered within 1.5 s" {
  lookup_accounts
  local why
  changed_while_open silent "$(jq -cn --arg wan "$openwrt_wan_address" '[
    {home: {state: "running", check: "agrees", points: $wan}},
    {home: {state: "running", check: "silent", points: "No answer"}}]')" 12 name_server_mute 1500
  ! box_alive mute || box_stop mute
  box_alive dns || dns_start
  [ -z "$why" ] || fail "$why; screenshot $shots/silent.png"
  [ "$(row_of home | jq -r .verdict)" = "No answer from the name server" ] || fail "home's row: $(row_of home)"
}

# A domain written to look like the start of another account's log line:
# each account's last update is the time of its own client's trace line,
# and the other's row shows the line as its own client's.
# bats test_tags=opkg
@test "a domain written to look like another account's log line: each account's last update and lines are its own client's" {
  lookup_accounts
  local home why=""
  home=$(instance_pid home)
  uci_set podszyw=account podszyw.login=ala podszyw.password=haslo \
    "podszyw.domain=$(printf 'p.example ddns-client[%s]: wysy\263am' "$home")"
  uci_apply
  wait_for 15 has_instance podszyw || fail "podszyw does not run"
  wait_for 10 traced podszyw || fail "podszyw's client logged no trace line"
  page impostor status '[{"home": {"state": "running"}, "podszyw": {"state": "running"}}]' 15 ||
    why="the page: $(cat "$work/browser.err")"
  [ -n "$why" ] || shows_last_update home ago s min h d || why="home's last update: $(row_of home | jq -r .last)"
  [ -n "$why" ] || shows_last_update podszyw ago s min h d ||
    why="podszyw's last update: $(row_of podszyw | jq -r .last)"
  in_openwrt /sbin/uci delete ddns-client.podszyw
  uci_apply
  reloaded
  [ -z "$why" ] || fail "$why; screenshot $shots/impostor.png"
  [[ $(row_of home | jq -r .log) != *p.example* ]] || fail "home's row shows podszyw's line: $(row_of home)"
  [[ $(row_of podszyw | jq -r .log) == *p.example* ]] || fail "podszyw's row lacks its line: $(row_of podszyw)"
}

# An update server that the router cannot look up: the page says so in the
# account's state, while its client tries again.
# bats test_tags=opkg
@test "an update server that the router cannot look up: the account's status says so" {
  with_accounts
  running_accounts
  local why=""
  clients_of named
  page lookup_failed status '[{"home": {"state": "running", "text": "the update server could not be looked up"}}]' 20 ||
    why="the page: $(cat "$work/browser.err")"
  clients_of packaged
  [ -z "$why" ] || fail "$why; screenshot $shots/lookup_failed.png"
  [[ $(row_of home | jq -r .log) == *"gethostbyname error for host: update.ddns.lab"* ]] ||
    fail "home's log: $(row_of home | jq -r .log)"
}

# The page's one form of a time, from logd's record in seconds, in the
# router's local time: the plugin's own function, under the time zones
# that a router's TZ may hold, at the turns of days and months and on
# 29 February.
# bats test_tags=opkg
@test "the page shows a time in one form, in the router's local time, on any day of any month and on 29 February" {
  needs "the client and its page install from the signed feed, by the README's lines"
  local zone seconds form got failed=0
  while IFS='|' read -r zone seconds form; do
    got=$(in_openwrt /usr/bin/env TZ="$zone" /usr/bin/ucode -e \
      "import { local_time } from '/usr/share/ddns-client/common.uc'; print(local_time($seconds));")
    [ "$got" = "$form" ] || { step "$seconds in $zone: '$got', not '$form'"; failed=1; }
  done <<'EOF'
UTC0|1801440000|2027-02-01 00:00:00
UTC0|1802163907|2027-02-09 09:05:07
UTC0|1802303999|2027-02-10 23:59:59
UTC0|1801396800|2027-01-31 12:00:00
UTC0|1835417228|2028-02-29 06:07:08
CET-1CEST,M3.5.0,M10.5.0/3|1801438200|2027-02-01 00:30:00
CET-1CEST,M3.5.0,M10.5.0/3|1815170400|2027-07-10 00:00:00
EST5EDT,M3.2.0,M11.1.0|1835492400|2028-02-29 22:00:00
<+0545>-5:45|1799518499|2027-01-09 23:59:59
EOF
  [ "$failed" = 0 ] || fail "the page's time form differs"
}

# bats test_tags=opkg
@test "the page is in Polish when LuCI is" {
  with_accounts
  running_accounts
  in_openwrt /bin/sh -c "uci set luci.languages.pl='Polski (Polish)' && uci set luci.main.lang=pl && uci commit luci"
  browse polish texts
  in_openwrt /bin/sh -c 'uci set luci.main.lang=auto && uci commit luci'
  [ "$(shown '.headings | join("|")')" = 'Klient dynamicznego DNS|Konta|Stan' ] || fail "the headings: $browsed"
  [ "$(shown '.columns | join("|")')" = 'Włączone|Login|Domena|Odstęp (minuty)|Interfejs|' ] ||
    fail "the grid's columns: $browsed"
  [[ $(shown '.states | join("|")') == *"Działa (PID $(instance_pid home))"* ]] || fail "the states: $browsed"
  [ "$(shown '.titles | join("|")')" = 'Konto|Stan|Wskazuje na|Powinna wskazywać na|Wynik|Ostatnia aktualizacja|Ostatnie wiersze dziennika' ] ||
    fail "the status's columns: $browsed"
}

# The verdicts in Polish: lukasz's domain agrees, home's differs.
# bats test_tags=opkg
@test "its verdicts and its last update are in Polish too: one domain that agrees, one that differs" {
  lookup_accounts
  local why=""
  dns_answers "198.51.100.23 dom.example" "192.0.2.7 sklep.example.pl" "203.0.113.5 lan.example"
  in_openwrt /bin/sh -c "uci set luci.languages.pl='Polski (Polish)' && uci set luci.main.lang=pl && uci commit luci"
  page polish_verdicts status '[{"home": {"state": "running", "check": "differs", "points": "198.51.100.23"},
    "lukasz": {"state": "running", "check": "agrees"}}]' 15 || why="the page: $(cat "$work/browser.err")"
  in_openwrt /bin/sh -c 'uci set luci.main.lang=auto && uci commit luci'
  dns_answers "$openwrt_wan_address dom.example" "192.0.2.7 sklep.example.pl" "203.0.113.5 lan.example"
  [ -z "$why" ] || fail "$why; screenshot $shots/polish_verdicts.png"
  [ "$(row_of lukasz | jq -r .verdict)" = "Zgodne: aktualizacja się przyjęła" ] || fail "lukasz's row: $(row_of lukasz)"
  [ "$(row_of home | jq -r .verdict)" = "Różni się: domena wskazuje gdzie indziej. Aktualizacja mogła się jeszcze nie przyjąć albo usługa ją odrzuciła" ] ||
    fail "home's row: $(row_of home)"
  [ "$(row_of lukasz | jq -r .should)" = "192.0.2.7 (podany w koncie)" ] || fail "lukasz's row: $(row_of lukasz)"
  shows_last_update lukasz temu s min godz. d || fail "lukasz's last update: $(row_of lukasz | jq -r .last)"
}

# bats test_tags=opkg
@test "a login without the page's grant sees neither the page nor the configuration over /ubus" {
  with_accounts
  viewer_login
  in_openwrt /bin/sh -c "uci -q delete rpcd.viewer.read; uci -q delete rpcd.viewer.write;
    uci add_list rpcd.viewer.read=luci-base && uci add_list rpcd.viewer.write=luci-base &&
    uci commit rpcd && /etc/init.d/rpcd reload"
  browse denied denied
  [ "$(shown .menu)" = 0 ] || fail "the menu offers the page to the login without its grant"
  [ "$(shown .status)" = 403 ] && [ "$(shown .grids)" = 0 ] ||
    fail "the page answers $(shown .status) to the login without its grant: $(shown .body)"
  # ubus's status 6: permission denied.
  [ "$(shown '.other.result[0]')" = 6 ] || fail "/ubus gave the configuration: $(shown .other)"
  # The same call, with root's session: the refusal was the grant's.
  [ "$(shown '.root.result[0]')" = 0 ] && [ "$(shown '.root.result[1].values.home.login')" = jan ] ||
    fail "/ubus refused root too: $(shown .root)"
}

# A login that may read all and write nothing, as OpenWrt's usual
# read-only one: the page shows it the accounts and their status, and no
# password anywhere: not in the configuration, the status, or the
# account's dialog; and it cannot set one.
# bats test_tags=opkg
@test "a login that may read all and write nothing sees the accounts and their status, and no password, by ubus or on the page and its dialog" {
  with_accounts
  running_accounts
  viewer_login
  in_openwrt /bin/sh -c "uci -q delete rpcd.viewer.read; uci -q delete rpcd.viewer.write;
    uci add_list rpcd.viewer.read='*' && uci commit rpcd && /etc/init.d/rpcd reload"
  browse readonly readonly home
  local secret
  for secret in "$password_home" "$password_work" 'p@ss "w0rd" $x'; do
    [[ $browsed != *"$secret"* ]] || fail "the read-only login was shown a password: $browsed"
  done
  [ "$(shown '.uci.result[0]')" = 0 ] && [ "$(shown '.uci.result[1].values.home.login')" = jan ] ||
    fail "the read-only login could not read the configuration: $(shown .uci)"
  [ "$(shown '[.uci.result[1].values[] | keys[] | select(. == "password")] | length')" = 0 ] ||
    fail "the configuration holds a password: $(shown .uci)"
  [ "$(shown '.status.result[0]')" = 0 ] && [ "$(shown '.status.result[1].accounts.home.state')" = running ] ||
    fail "the read-only login could not read the status: $(shown .status)"
  # uhttpd refuses the call before rpcd sees it.
  [ "$(shown '.set.error.message')" = "Access denied" ] || fail "the read-only login could set a password: $(shown .set)"
  [ "$(shown '.rows | map(.name) | sort | join(" ")')" = "$(shown '.grid | map(.name) | sort | join(" ")')" ] &&
    [ "$(shown '.rows[] | select(.name == "home") | .state')" = running ] || fail "the page showed: $browsed"
  [ "$(shown .dialog.password)" = "" ] && [ "$(shown .dialog.type)" = password ] ||
    fail "the dialog's password field: $(shown .dialog)"
}

# rpcd rolls back an apply that is not confirmed 90 s after it (LuCI's
# least, which luci's apply.rollback cannot lower).
# bats test_tags=opkg
@test "Save & Apply whose confirm never comes is rolled back by rpcd, and the account runs again" {
  with_accounts
  running_accounts
  local enabled
  enabled=$(uci_get home.enabled)
  forget_datagrams
  browse rollback rollback home
  [ "$(uci_get home.enabled)" = 0 ] || fail "the change was not applied: enabled '$(uci_get home.enabled)'"
  wait_for 10 no_instance home || fail "the applied change did not stop home"
  step "applied, and home stopped; rpcd rolls back in 90 s"
  expect_account home jan "$password_home" "$(uci_get home.domain)"
  expect_datagrams 1 120 home
  [ "$(uci_get home.enabled)" = "$enabled" ] ||
    fail "the rollback left enabled '$(uci_get home.enabled)', where it was '$enabled'"
  has_instance home || fail "home does not run after the rollback"
}

# bats test_tags=opkg
@test "without the init script, the page says so in one line and offers nothing" {
  needs "the client and its page install from the signed feed, by the README's lines"
  local shown=0
  in_openwrt mv /etc/init.d/ddns-client /tmp/ddns-client.init
  page missing texts || shown=$?
  in_openwrt mv /tmp/ddns-client.init /etc/init.d/ddns-client
  [ "$shown" -eq 0 ] || fail "the page failed without the init script: $(cat "$work/browser.err"); screenshot $shots/missing.png"
  [ "$(shown '.missing | join("|")')" = \
    "ddns-client is not installed, or its init script is missing: install the ddns-client package." ] ||
    fail "the page says: $browsed"
  [ "$(shown .buttons)" = 0 ] && [ "$(shown '.columns | length')" = 0 ] ||
    fail "the page offers a form or buttons: $browsed"
}

# bats test_tags=apk,opkg
@test "removing the page keeps the clients running" {
  with_accounts
  running_accounts
  local before remove
  before=$(client_pids | sort)
  remove="$manager $(manager_word remove del) luci-app-ddns-client"
  in_openwrt_sh remove "$remove"
  ! in_openwrt test -e /www/luci-static/resources/view/ddns-client.js || fail "the page is left after the removal"
  ! in_openwrt test -e /usr/share/rpcd/ucode/luci.ddns-client || fail "the rpcd plugin is left after the removal"
  browse removed absent
  [ "$(shown .status)" = 404 ] && [ "$(shown .grids)" = 0 ] || fail "the page's address still answers: $browsed"
  in_openwrt test -x /usr/bin/ddns-client || fail "the removal took the client"
  [ "$(client_pids | sort)" = "$before" ] || fail "the clients did not run on"
}

# The check's own steps, which its cases above take.

# with_accounts: the router's two accounts (two_accounts), set once for the
# file, after the install.
with_accounts() {
  needs "the client and its page install from the signed feed, by the README's lines"
  [ -f "$BATS_FILE_TMPDIR/accounts" ] || { two_accounts && touch "$BATS_FILE_TMPDIR/accounts"; }
}

# shellcheck disable=SC2034 # for the cases below and the check's file
stage_name=luci@$manager root_password='router-Haslo 1' viewer_password=tylko-patrze

# luci_setup_file: what setup_file does, once for the file.
luci_setup_file() { luci_openwrt "$common_root/build/luci-check-$manager" "$common_root/build/luci-shots-$manager"; }

report() {
  openwrt_report
  local pid
  for pid in $(openwrt_pids); do
    echo "$pid $(cat /proc/$pid/comm) $(cut -d' ' -f3 /proc/$pid/stat) $(cat /proc/$pid/wchan 2>/dev/null) $(tr '\0' ' ' </proc/$pid/cmdline | cut -c1-100)"
  done
}

# changed_while_open SHOT STATES SECONDS CHANGE [SLOWEST]: the page, left
# open, comes to show the first of STATES (luci.mjs's status); then the
# command CHANGE changes the router, and the page must come to show the
# rest, each within SECONDS. Sets $why to what it did not show, if
# anything, for the case to say once it has put the router back, and
# $browsed to what it showed.
changed_while_open() {
  local shot=$1 states=$2 seconds=$3 change=$4 browser
  shift 4
  why="" browsed=""
  rm -f "$work/ready" "$work/browsed"
  { page "$shot" status "$states" "$seconds" "$@" && printf '%s\n' "$browsed" >"$work/browsed"; } &
  browser=$!
  # The login and the page may each be asked for again for up to 90 s
  # (luci.mjs, open), before the first states show.
  ready_or_gone() { test -s "$work/ready" || ! kill -0 "$browser" 2>/dev/null; }
  wait_for 240 ready_or_gone || true
  if test -s "$work/ready"; then
    $change
    wait "$browser" || why="the page did not come to show what followed $change: $(cat "$work/browser.err")"
  else
    wait "$browser" || true
    why="the page did not show the first states: $(cat "$work/browser.err")"
  fi
  browsed=$(cat "$work/browsed" 2>/dev/null || true)
}

# pids: each account's client, as procd has it: NAME=PID, one a line.
pids() {
  local name
  for name in "$@"; do echo "$name=$(instance_pid "$name")"; done
}

# uci_get OPTION: the option of ddns-client's configuration; empty when unset.
uci_get() { in_openwrt /sbin/uci -q get "ddns-client.$1" || true; }

no_instance() { [ -z "$(instance_pid "$1")" ]; }
# stopped_alone ACCOUNT BEFORE: ACCOUNT's client stops; home's and lukasz's
# run on as they did (BEFORE, pids home lukasz before the change).
stopped_alone() {
  wait_for 10 no_instance "$1" || fail "$1's client runs"
  reloaded
  [ "$(pids home lukasz)" = "$2" ] || fail "the other accounts were restarted"
}

# The status, as the page shows it while it stays open: once it shows
# the first of the states it is given, the service is stopped; it shows
# them stopped, with no reload of the page.
stop_service() { in_openwrt /etc/init.d/ddns-client stop; }

# The router's name server, as its dnsmasq serves it: Debian's dnsmasq on
# the router's loopback, answering from $work/dns-hosts alone, and that a
# name it does not hold has no address.
dns_start() {
  box_start dns --net-of receiver --keep --limit 3600 dnsmasq --keep-in-foreground --no-resolv --no-hosts \
    --addn-hosts="$work/dns-hosts" --local=/#/ --listen-address=127.0.0.1 --bind-interfaces \
    --pid-file="$work/dnsmasq.pid" --user=root --group=root --log-facility="$work/dnsmasq.log"
}
# dns_answers LINE...: the name server's answers from now on, one hosts
# line each ("ADDRESS NAME"). dnsmasq reads its hosts file again on HUP,
# sent to the box's leader, dnsmasq itself (its pid file holds the PID that
# its own namespace gives it).
dns_answers() {
  printf '%s\n' "$@" >"$work/dns-hosts"
  ! box_alive dns || kill -HUP "$(box_pid dns)"
}

# The accounts whose updates the page checks: home on the wan, lukasz with
# an address of its own, and lanowe on the lan, whose address is a private
# one, without verbose. Each domain points where the update put it.
lookup_accounts() {
  needs "an account added in the dialog is saved, run by procd, and sends the right datagram"
  running_accounts
  if [ -z "$(uci_get lanowe)" ]; then
    uci_set lanowe=account lanowe.login=ola lanowe.password=haslo lanowe.domain=lan.example lanowe.interface=lan
    uci_apply
    wait_for 15 has_instance lanowe || fail "lanowe does not run"
  fi
  dns_answers "$openwrt_wan_address dom.example" "192.0.2.7 sklep.example.pl" "203.0.113.5 lan.example"
  box_alive dns || dns_start
}

# The page's row of an account, from what luci.mjs's status returned.
row_of() { shown ".[] | select(.name == \"$1\")"; }

# trace_times ACCOUNT: the times, in whole seconds, of logd's records of
# the trace lines of ACCOUNT's client as procd runs it now, oldest first.
trace_times() {
  local pid
  pid=$(instance_pid "$1")
  in_openwrt /bin/ubus call log read '{"stream":false}' |
    jq -r --arg start "ddns-client[$pid]: wysy" '.log[] | select(.msg | startswith($start)) | .time / 1000 | floor'
}
# local_form SECONDS: that time as the page shows it, in the router's
# time zone: its processes have no TZ, so UTC.
local_form() { TZ=UTC0 date -d "@$1" '+%Y-%m-%d %H:%M:%S'; }
# shows_last_update ACCOUNT AGO UNITS...: whether ACCOUNT's row in
# $browsed, read just now, shows as its last update the time of one of its
# client's two newest trace lines, and how long before now that was, as
# "N UNIT AGO": UNITS are the words for seconds, minutes, hours and days.
shows_last_update() {
  local shown now t n rest seconds units=("$3" "$4" "$5" "$6") sizes=(1 60 3600 86400) i
  shown=$(row_of "$1" | jq -r .last) now=$(date +%s)
  for t in $(trace_times "$1" | tail -n 2); do
    [[ $shown == "$(local_form "$t"), "* ]] || continue
    rest=${shown#*, }
    n=${rest%% *}
    [[ $n =~ ^[0-9]+$ ]] || continue
    for i in 0 1 2 3; do
      [ "$rest" = "$n ${units[i]} $2" ] || continue
      seconds=${sizes[i]}
      [ $((n * seconds)) -le $((now - t + 1)) ] && [ $(((n + 1) * seconds)) -gt $((now - t - 60)) ] && return 0
    done
  done
  step "$1's last update shows '$shown'; its trace lines are at $(trace_times "$1" | tail -n 2 | xargs), now is $now"
  return 1
}

home_moved() { dns_answers "198.51.100.23 dom.example" "192.0.2.7 sklep.example.pl" "203.0.113.5 lan.example"; }

# name_server_mute: in dnsmasq's place, one that takes every question and
# answers none.
name_server_mute() {
  box_stop dns
  box_start mute --net-of receiver python3 -c 'import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
while True:
    s.recv(512)'
}

# viewer_login: the router's user viewer, and rpcd's login of it, with
# no grant yet.
viewer_login() {
  in_openwrt grep -q '^viewer:' /etc/passwd && return 0
  in_openwrt /bin/sh -c "echo 'viewer:x:1000:1000:viewer:/tmp:/bin/false' >>/etc/passwd &&
    echo 'viewer:$(openssl passwd -6 "$viewer_password"):20000:0:99999:7:::' >>/etc/shadow &&
    uci set rpcd.viewer=login && uci set rpcd.viewer.username=viewer &&
    uci set rpcd.viewer.password='\$p\$viewer' && uci commit rpcd"
}

traced() { [ -n "$(trace_times "$1")" ]; }
