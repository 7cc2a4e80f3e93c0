# shellcheck shell=bash
# shellcheck disable=SC2154 # the check sets manager, arch, router and work
# The accounts of ddns-client on the router root (openwrt-root.sh), as the
# openwrt and luci checks set, apply and look at them; sourced after
# openwrt-root.sh, with $manager (opkg or apk) and $arch set.

# The accounts: home's password has what a shell would take apart.
# shellcheck disable=SC2034 # for the checks
password_home='a b$c #d"e'\''f'
# shellcheck disable=SC2034
password_work=sekret

# publish RELEASE: RELEASE's feed is what the web server serves, as a web
# server publishes a release's openwrt/ folder.
publish() { web_publish "$1/openwrt" ddns-client.usign.pub ddns-client.pem "$arch"; }

# feed_router WORK [PASSWORD]: a router root for $manager and this machine's
# architecture ($arch), in WORK, booted, and the lab's web server publishing
# this commit's release ($release_dir); with the web interface and root's
# PASSWORD when it is given (router_web).
feed_router() {
  checked_release_files "$common_root/build/openwrt-check/files"
  rm -rf "$1"
  router_prepare "$1"
  arch=$(machine_openwrt_arch)
  router_root "$manager" "$arch"
  [ -z "${2-}" ] || router_web "$2"
  router_boot
  web_start
  publish "$release_dir"
  [ "$manager" = opkg ] || router_apk_db
}

# feed_key: the fingerprint of the key that $manager trusts for the feed,
# as the release's FINGERPRINTS gives it: usign's, or the apk key file's sum.
feed_key() {
  if [ "$manager" = opkg ]; then fingerprint openwrt/ddns-client.usign.pub usign; else
    fingerprint openwrt/ddns-client.pem sha256sum; fi
}
# readme_feed TEXT [KEY]: the README's block that holds TEXT, with the feed
# at FEED, and KEY, by default feed_key, as the one that the service
# publishes.
readme_feed() {
  readme_block "$1" | sed -e "s|^FEED=[^ ]*|FEED=http://127.0.0.1:$web_port|" -e "s|^KEY=[^ ]*|KEY=${2:-$(feed_key)}|"
}
# manager_word OPKG APK: OPKG under opkg, APK under apk.
manager_word() { if [ "$manager" = opkg ]; then echo "$1"; else echo "$2"; fi; }
# readme_install [KEY]: the README's install lines for $manager.
# shellcheck disable=SC2120 # the wrong key's case gives KEY
readme_install() { readme_feed "$(manager_word customfeeds.conf customfeeds.list)" "$@"; }
# The README's lines for the client, then its line for the web page.
readme_install_page() {
  readme_install
  readme_block luci-app-ddns-client | grep "^$manager "
}
readme_upgrade() { readme_block "$manager upgrade" | grep "$manager upgrade"; }
# Without a web server: $manager's lines.
readme_local() { readme_feed "$(manager_word 'opkg-key verify' 'apk add ./ddns-client-')"; }

# instance_pid ACCOUNT: the PID of the account's client, as procd has it;
# empty when procd runs no such instance.
instance_pid() {
  local services
  services=$(in_router /bin/ubus call service list '{"name":"ddns-client"}')
  in_router /usr/bin/jsonfilter -s "$services" -e "@['ddns-client'].instances['$1'].pid" || true
}
has_instance() { [ -n "$(instance_pid "$1")" ]; }
# client_of ACCOUNT: the PID of the account's client, which what procd runs
# for it (instance_pid) starts, and starts again; empty when none runs.
client_of() {
  local instance
  instance=$(instance_pid "$1")
  [ -n "$instance" ] || return 0
  # shellcheck disable=SC2016 # for the router's shell
  in_router /bin/sh -c 'for stat in /proc/[0-9]*/stat; do
    read -r pid comm _ parent _ <"$stat" 2>/dev/null || continue
    [ "$parent" = "$1" ] && [ "$(readlink "/proc/$pid/exe")" = /usr/bin/ddns-client ] && echo "$pid"
  done; true' - "$instance"
}
# named_client: this commit's static client for this machine, built once in
# $work, whose update server is the name update.ddns.lab, which no name
# server of the lab answers: each of its runs fails its lookup and ends, as
# in an outage.
named_client() {
  local cpu settings
  cpu=$(machine_cpu)
  mapfile -t settings < <(device_settings "$cpu")
  build_client "$work/named-client" static "${settings[@]}" -DUPDATE_HOST=update.ddns.lab \
    "-DUPDATE_PORT=$lab_port" -DDDNS_BUILD_TEST_CLIENTS=OFF
  echo "$work/named-client/ddns-client"
}
# clients_of KIND: every account's client from now on is KIND: named (the
# named_client, whose lookups fail) or packaged (the package's own, kept
# as the first named swap found it); the service is stopped for the swap
# and started again.
clients_of() {
  local named
  [ "$1" != named ] || named=$(named_client)
  in_router /etc/init.d/ddns-client stop
  if [ "$1" = named ]; then
    cp "$router/usr/bin/ddns-client" "$work/ddns-client.packaged"
    cp "$named" "$router/usr/bin/ddns-client"
  else
    cp "$work/ddns-client.packaged" "$router/usr/bin/ddns-client"
  fi
  in_router /etc/init.d/ddns-client start
}
# The clients: the init script, run by procd for a trigger, has the same
# name, so a client is told by its program.
is_client() { [[ $(readlink "/proc/$1/exe" 2>/dev/null || true) == */bin/ddns-client* ]]; }
client_pids() {
  local pid
  for pid in $(router_pids ddns-client); do
    ! is_client "$pid" || echo "$pid"
  done
}
clients() { client_pids | wc -l; }
no_clients() { [ "$(clients)" -eq 0 ]; }
installed_version() { { in_router /usr/bin/ddns-client -V 2>&1 || true; } | sed -n 's/^Wersja //p'; }
# expect_accounts [DOMAIN]: the datagrams of home (at DOMAIN, dom.example) and
# work.
# shellcheck disable=SC2120 # the checks give DOMAIN
expect_accounts() {
  expect_account home jan "$password_home" "${1:-dom.example}"
  expect_account work anna "$password_work" biuro.example.com
}

# uci_set SETTING...: each SETTING (ddns-client.SECTION[.OPTION]=VALUE) set,
# as a user types it, one argument each, whatever it holds.
uci_set() {
  local setting
  for setting in "$@"; do in_router /sbin/uci set "ddns-client.$setting"; done
}
uci_apply() {
  in_router /sbin/uci commit ddns-client
  in_router /sbin/reload_config
}
# procd runs the reload that a change asks for this long after it
# (procd.sh's PROCD_RELOAD_DELAY, 1000 ms), with nothing to show that it is
# pending; and the margin over it, for the init script to have started.
procd_reload_delay=1 procd_reload_margin=0.5
# reloaded: procd has run the reload that the last change asked for; a
# stop before then is undone by it.
reloaded() {
  sleep "$(awk -v d="$procd_reload_delay" -v m="$procd_reload_margin" 'BEGIN { print d + m }')"
  wait_for 10 no_init_script || fail "the init script still runs, 10 s after the reload"
}
# The init script runs through rc.common; what runs each account's client
# has the same name too.
no_init_script() { [ -z "$(router_pids ddns-client | while read -r pid; do
  ! grep -qa init.d/ddns-client "/proc/$pid/cmdline" 2>/dev/null || echo "$pid"; done)" ]; }

# running_accounts: a client for each enabled account runs, started now if
# they do not, so that a case finds them whatever ran before it.
running_accounts() {
  local count
  count=$(enabled_accounts)
  [ "$(clients)" -eq "$count" ] && return 0
  forget_datagrams
  in_router /etc/init.d/ddns-client start
  wait_for 10 all_sent "$count" || fail "$(clients) clients, and $(count_datagrams) datagrams, after start"
}
enabled_accounts() {
  local all
  all=$(in_router /sbin/uci show ddns-client)
  echo $(($(grep -c '^ddns-client\.[^.]*=account$' <<<"$all") - $(grep -c "\.enabled='0'$" <<<"$all")))
}
all_sent() { [ "$(clients)" -eq "$1" ] && [ "$(count_datagrams)" -ge "$1" ]; }

# in_router_sh NAME LINES: LINES, shell lines, as the router's root types
# them (logged).
in_router_sh() { logged "$manager-$1" in_router /bin/sh -c "$2"; }

# bad_accounts: the rows of bad-accounts, each as
#   option|value|reason|browser
# with the value as printf %b reads it; a line break in it as \n. A reason
# "type" is the init script's for a value not of the option's type in the
# account schema: "OPTION 'VALUE' is not TYPE", or for a password, whose
# value it never shows, "password is not TYPE".
bad_accounts() {
  local option value reason how
  grep -v '^#' "$common_root/.ci/checks/bad-accounts" | while IFS='|' read -r option value reason how; do
    if [ "$reason" = type ]; then
      reason="$option$([ "$option" = password ] || printf " '%b'" "$value") is not $(schema_type "$option")"
    fi
    printf '%s|%s|%s|%s\n' "$option" "$value" "$reason" "$how"
  done
}
# schema_type OPTION: OPTION's type in the account schema.
schema_type() { sed -n "s/^$1:\([^:]*\).*/\1/p" "$common_root/contrib/openwrt/account.schema"; }

# password_file ACCOUNT: where the router keeps ACCOUNT's password.
password_file() { echo "/etc/ddns-client/$1.password"; }

# bad_account ACCOUNT OPTION VALUE: ACCOUNT, good but for OPTION, which is
# VALUE (printf %b's escapes; unset when empty), not yet applied; set_bad:
# the same, applied. The password is set with uci, which the service moves
# to the account's file.
bad_account() {
  in_router /sbin/uci -q delete "ddns-client.$1" || true
  in_router rm -f "$(password_file "$1")"
  uci_set "$1=account" "$1.login=ala" "$1.password=haslo" "$1.domain=zly.example"
  if [ -n "$3" ]; then
    uci_set "$1.$2=$(printf '%b' "$3")"
  else
    in_router /sbin/uci -q delete "ddns-client.$1.$2" || true
  fi
}
set_bad() {
  bad_account "$@"
  uci_apply
}
router_logged() { [[ $(in_router /sbin/logread) == *"$1"* ]]; }

# router_report: what a failed case shows of the router: procd's view of
# the service, and the end of the log.
router_report() {
  in_router /bin/ubus call service list '{"name":"ddns-client"}' 2>&1 || true
  in_router /sbin/logread 2>&1 | tail -30 || true
}

# two_accounts: the accounts home (verbose, every 5 minutes, on wan) and
# work (every 10, on lan) set with uci and started; each sends its update.
two_accounts() {
  uci_set home=account home.login=jan "home.password=$password_home" home.domain=dom.example \
    home.interval=5 home.verbose=1
  uci_set work=account work.login=anna "work.password=$password_work" \
    work.domain=biuro.example.com work.interval=10 work.interface=lan
  uci_apply
  # reload_config has not seen this configuration before: it takes its sums
  # and sends nothing, as on a router after an install. start starts it.
  expect_accounts
  forget_datagrams
  in_router /etc/init.d/ddns-client start
  expect_datagrams 1 10 home work
  [ "$(clients)" -eq 2 ] || fail "$(clients) clients, not 2"
}
