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
# as OpenWrt ships it) or apk; the stages openwrt@opkg and openwrt@apk.
# What each architecture's packages hold is the release-files check's.

setup_file() {
  [ "$(id -u)" -eq 0 ] || fail "needs root, for the namespaces of the router root"
  export work=$common_root/build/openwrt-check-$manager release_dir arch newer newer_version
  feed_router "$work"
  # The newer release, signed with the same keys, to upgrade to, and the
  # feeds that differ from it in one way each, which the manager must
  # refuse.
  newer_release "$common_root/build/newer-release" "$release_dir.keys"
  newer=$common_root/build/newer-release/out
  tampered_feeds
}
teardown() { lab_teardown; }
teardown_file() { lab_teardown_file; }

# shellcheck source=.ci/lib/lab.sh
. "$BATS_TEST_DIRNAME/../lib/lab.sh"
# shellcheck source=.ci/lib/openwrt-root.sh
. "$BATS_TEST_DIRNAME/../lib/openwrt-root.sh"
# shellcheck source=.ci/lib/openwrt-accounts.sh
. "$BATS_TEST_DIRNAME/../lib/openwrt-accounts.sh"
manager=${DDNS_MANAGER:-opkg}
version=$(project_version)

@test "install from the signed feed, by the README's lines" { lab_case install; }
@test "two accounts set with uci send their updates when started" { lab_case accounts; }
@test "no password stands on a command line, in ubus or in a readable file" { lab_case secrets; }
@test "the verbose account's trace line is in the log, the quiet one's is not" { lab_case log; }
@test "status names each account, running with its PID, and the disabled one" { lab_case status; }
@test "a changed account is restarted alone, and sends its new domain" { lab_case changed; }
@test "the WAN coming up sends one update for the account that follows it" { lab_case wan; }
@test "the LAN coming up sends one update for the account that follows it" { lab_case lan; }
@test "a killed client is started again" { lab_case respawn; }
@test "a feed whose index was changed after signing is refused" { lab_case refused changed-index; }
@test "a feed whose package is not the one its index names is refused" { lab_case refused other-package; }
@test "a feed whose index another key signed is refused" { lab_case refused other-key; }
@test "each bad account is refused, with its reason in the log" { lab_case bad_accounts; }
@test "stop ends every client at once" { lab_case stop; }
@test "the newer release from the feed, by the README's upgrade line" { lab_case upgrade; }
@test "remove takes the client and keeps the edited configuration" { lab_case remove; }
@test "install again from files copied to the router, by the README's lines" { lab_case reinstall; }

report() { router_report; }

# tampered_feeds: copies of the newer release's feed, in WORK/CASE, each
# changed in one way.
tampered_feeds() {
  local ipk=ddns-client_$newer_version-1_$arch.ipk apk=ddns-client-$newer_version-r1.apk
  lab_release_keys "$work/other-keys"
  (
    # Each index changed after it was signed: one letter of the description.
    tampered changed-index
    sed -i 's/^Description: Dynamic/Description: dynamic/' Packages
    gzip -n -9 <Packages >Packages.gz
    # packages.adb is "ADBd" and a raw deflate stream.
    python3 - packages.adb <<'EOF'
import sys, zlib
name = sys.argv[1]
data = open(name, 'rb').read()
body = zlib.decompressobj(-15).decompress(data[4:])
changed = body.replace(b'Dynamic DNS client', b'dynamic DNS client', 1)
assert data[:4] == b'ADBd' and changed != body
deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
open(name, 'wb').write(data[:4] + deflate.compress(changed) + deflate.flush())
EOF
    # The packages are not the ones that the indexes name: the old
    # release's, signed by the same keys, under the new names.
    tampered other-package
    cp "$release_dir/openwrt/$arch/ddns-client_${version}-1_$arch.ipk" "$ipk"
    cp "$release_dir/openwrt/$arch/ddns-client-${version}-r1.apk" "$apk"
    # The indexes signed by other keys.
    tampered other-key
    "$router_tools/bin/usign" -S -m Packages -s "$work/other-keys/usign.key" -x Packages.sig
    rm packages.adb
    apk_run "$router_tools" mkndx --quiet --allow-untrusted --sign-key "$work/other-keys/apk.rsa" \
      --output packages.adb "$apk"
  )
}

# tampered CASE: a copy of the newer release, in WORK/CASE, to change; in
# its feed's folder.
tampered() {
  rm -rf "${work:?}/$1" && mkdir -p "$work/$1"
  cp -a "$newer/openwrt" "$work/$1/"
  cd "$work/$1/openwrt/$arch" || exit
}

case_install() {
  in_router_sh install "$(readme_install)"
  [ "$(installed_version)" = "$version" ] || fail "the feed installed no ddns-client $version"
  in_router test -x /usr/bin/ddns-client || fail "no /usr/bin/ddns-client after the install"
  in_router sh -c 'ls /etc/rc.d/S*ddns-client' >/dev/null || fail "the service is not enabled"
  [ "$(in_router /sbin/uci -q get ddns-client.example.enabled)" = 0 ] || fail "the example account is enabled"
  no_clients || fail "a client runs with no account"
}

case_accounts() {
  needs install
  two_accounts
}

case_secrets() {
  needs accounts
  running_accounts
  local everything secret pid
  everything=$(for pid in $(router_pids); do tr '\0' ' ' <"/proc/$pid/cmdline"; echo; done)
  everything+=$(in_router /bin/ubus call service list)
  for secret in "$password_home" "$password_work"; do
    [[ $everything != *"$secret"* ]] || fail "a password stands on a command line or in ubus"
  done
  [ "$(in_router stat -c %a /var/run/ddns-client/home.password)" = 600 ] || fail "the password file is not 0600"
}

case_log() {
  needs accounts
  running_accounts
  local log
  log=$(in_router /sbin/logread -e ddns-client)
  [[ $log == *"$(trace_line jan dom.example)"* ]] || fail "logread shows no trace line of the verbose account"
  [[ $log != *'login=anna'* ]] || fail "logread shows a trace line of the quiet account"
}

case_status() {
  needs accounts
  running_accounts
  local status home work
  home=$(instance_pid home) work=$(instance_pid work)
  [ -n "$home" ] && [ -n "$work" ] || fail "procd runs no client for home ($home) or work ($work)"
  status=$(in_router /etc/init.d/ddns-client status)
  [ "$status" = "$(printf '%s\n' 'example: disabled' "home: running, pid $home" "work: running, pid $work")" ] ||
    fail "status says: $status"
}

case_changed() {
  needs accounts
  running_accounts
  local pid_home pid_work
  pid_home=$(instance_pid home) pid_work=$(instance_pid work)
  [ -n "$pid_home" ] && [ -n "$pid_work" ] || fail "procd runs no client for home ($pid_home) or work ($pid_work)"
  forget_datagrams
  expect_account home-moved jan "$password_home" nowy.example
  in_router /sbin/uci set ddns-client.home.domain=nowy.example
  uci_apply
  expect_datagrams 1 10 home-moved
  reloaded
  [ "$(instance_pid work)" = "$pid_work" ] || fail "the unchanged account was restarted"
  [ "$(instance_pid home)" != "$pid_home" ] || fail "the changed account was not restarted"
}

# interface_up NAME ACCOUNT: the interface NAME comes up, as netifd tells
# procd; ACCOUNT's update comes once, and nothing more.
interface_up() {
  forget_datagrams
  in_router /bin/ubus call service event "{\"type\":\"interface.update\",\"data\":{\"interface\":\"$1\"}}"
  expect_datagrams 1 10 "$2"
  expect_quiet "after the first, when $1 came up"
  expect_only 1 "$2"
}

case_wan() {
  needs accounts
  running_accounts
  expect_accounts "$(in_router /sbin/uci get ddns-client.home.domain)"
  interface_up wan home
}

case_lan() {
  needs accounts
  running_accounts
  expect_accounts
  interface_up lan work
}

case_respawn() {
  needs accounts
  running_accounts
  local pid_home
  expect_accounts "$(in_router /sbin/uci get ddns-client.home.domain)"
  forget_datagrams
  pid_home=$(instance_pid home)
  [ -n "$pid_home" ] || fail "procd runs no client for home"
  in_router kill -KILL "$pid_home"
  expect_datagrams 1 15 home
  [ "$(instance_pid home)" != "$pid_home" ] || fail "the killed client was not started again"
  [ "$(clients)" -eq 2 ] || fail "$(clients) clients after the respawn"
}

# refused CASE: the newer release's feed, changed as CASE says, is
# refused by the README's upgrade line; the manager says why, installs
# nothing, and the clients run on.
case_refused() {
  needs accounts
  running_accounts
  local case=$1 pids text
  text=$(awk -v key="$manager $case" 'index($0, key "|") == 1 { sub(/^[^|]*[|]/, ""); print }' <<'EOF'
opkg changed-index|Signature check failed.
opkg other-package|Checksum or size mismatch for package ddns-client.
opkg other-key|Signature check failed.
apk changed-index|UNTRUSTED signature
apk other-package|ADB integrity error
apk other-key|UNTRUSTED signature
EOF
  )
  pids=$(client_pids | sort)
  publish "$work/$case"
  # opkg says it, and ends with status 0: what counts is what it did.
  in_router /bin/sh -c "$(readme_upgrade)" >"$work/refused-$case.log" 2>&1 || true
  publish "$release_dir"
  grep -qF "$text" "$work/refused-$case.log" ||
    { cat "$work/refused-$case.log" >&2; fail "$manager did not say \"$text\""; }
  [ "$(installed_version)" = "$version" ] || fail "$manager installed $(installed_version)"
  [ "$(client_pids | sort)" = "$pids" ] || fail "the clients did not run on"
}

# Every bad account of the table at once, in one reload: each is refused
# with its own reason, and none keeps the others, good or bad, from their
# turn.
case_bad_accounts() {
  needs accounts
  running_accounts
  local option value reason n=0 rows=()
  while IFS='|' read -r option value reason _ <&3; do
    n=$((n + 1))
    bad_account "broken_$n" "$option" "$value"
    rows+=("$n|$option|$value|$reason")
  done 3< <(bad_accounts)
  uci_apply
  reloaded
  for row in "${rows[@]}"; do
    IFS='|' read -r n option value reason <<<"$row"
    wait_for 5 router_logged "account 'broken_$n' not started: $reason" || fail "no log line for $option '$value': $reason"
    [ -z "$(instance_pid "broken_$n")" ] || fail "the bad account runs ($option '$value')"
    step "$option '$value': $reason"
  done
  [ "$(clients)" -eq 2 ] || fail "the good accounts do not run beside the bad ones"
  for row in "${rows[@]}"; do in_router /sbin/uci delete "ddns-client.broken_${row%%|*}"; done
  uci_apply
  reloaded
}

case_stop() {
  needs accounts
  running_accounts
  expect_stop_at_once no_clients in_router /etc/init.d/ddns-client stop
}

# on_new_client: two clients, each on the new file: an old one shows it
# "(deleted)".
on_new_client() {
  local pid
  [ "$(clients)" -eq 2 ] || return 1
  for pid in $(client_pids); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null || true)" = "$router/usr/bin/ddns-client" ] || return 1
  done
}

case_upgrade() {
  needs changed
  running_accounts
  expect_accounts nowy.example
  forget_datagrams
  publish "$newer"
  in_router_sh upgrade "$(readme_upgrade)"
  [ "$(installed_version)" = "$newer_version" ] || fail "not upgraded: $(installed_version)"
  [ "$(in_router /sbin/uci get ddns-client.home.domain)" = nowy.example ] || fail "the configuration was not kept"
  expect_datagrams 1 15 home work
  wait_for 10 on_new_client || fail "the clients do not all run the new file"
}

case_remove() {
  needs changed
  local remove
  remove="$manager $(manager_word remove del) ddns-client"
  in_router_sh remove "$remove"
  wait_for 5 no_clients || fail "clients left running after the removal"
  ! in_router test -e /usr/bin/ddns-client || fail "the client is left after the removal"
  ! in_router sh -c 'ls /etc/rc.d/*ddns-client' >/dev/null 2>&1 || fail "the service is still enabled"
  # The administrator's edited configuration stays, as for every conffile.
  in_router grep -q nowy.example /etc/config/ddns-client || fail "the edited configuration was dropped"
}

case_reinstall() {
  needs remove
  expect_accounts nowy.example
  forget_datagrams
  publish "$newer"
  in_router sh -c "cp /mnt/in/web/ddns-client.* /mnt/in/web/$arch/* /tmp/"
  in_router_sh reinstall "$(readme_local)"
  [ "$(installed_version)" = "$newer_version" ] || fail "the files did not install ddns-client $newer_version"
  in_router grep -q nowy.example /etc/config/ddns-client || fail "the reinstall dropped the configuration"
  expect_datagrams 1 10 home work
}
