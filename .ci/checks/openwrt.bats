#!/usr/bin/env bats
# The client on a router, installed from the signed OpenWrt feed that
# scripts/release-files writes for the machine's own CPU, in a router-like
# root with OpenWrt's own procd, ubusd, logd, uci, opkg, opkg-key, usign and
# apk (.ci/beds/openwrt/driver.sh), by the README's words where it has them.
# The feed is the one that the release-files stage made for this commit,
# with that run's throwaway keys; when that stage has not run, it is built
# here so. The lab's web server serves it on loopback, in the router's
# network.
#
# DDNS_MANAGER says which package manager's root: opkg (signatures checked,
# as OpenWrt ships it) or apk. Each case is tagged with the managers it
# runs under, and each stage runs its own: openwrt@opkg every case of the
# client, openwrt@apk what is apk's own (the install from the signed index,
# the refusals, the upgrade, the removal, the install from copied files).
# The .apk installs the .ipk's very files (a case of apk's own), so the
# cases of the client itself, the same path under either manager, run once,
# under opkg. What each architecture's packages hold is the release-files
# check's.

setup_file() { openwrt_setup_file; }
teardown() { lab_teardown; }
teardown_file() { lab_teardown_file; }

manager=${DDNS_MANAGER:-opkg}
# shellcheck source=.ci/lab/lab.sh
. "$BATS_TEST_DIRNAME/../lab/lab.sh"
# shellcheck source=.ci/beds/openwrt/driver.sh
. "$BATS_TEST_DIRNAME/../beds/openwrt/driver.sh"

# The README's install lines, given the fingerprint of another key than
# the one served (the same but for its last digit): they stop with the key
# not trusted, no feed added, and nothing installed.
# bats test_tags=apk,opkg
@test "the README's install lines with a fingerprint that is not the key's: they stop, nothing trusted, added or installed" {
  local right
  right=$(feed_key)
  in_openwrt /bin/sh -c "$(readme_install "$(another_fingerprint "$right")")" >"$work/wrong-key.log" 2>&1 &&
    fail "the lines went on to the end: $(cat "$work/wrong-key.log")"
  local file
  for file in $(feed_files); do
    ! in_openwrt test -e "$file" || fail "$file is there: the key trusted or the feed added"
  done
  [ -z "$(installed_version)" ] || fail "ddns-client $(installed_version) was installed"
}

# The lines write the feed's line and key where the package then keeps
# them: the package owns them, as they were, and a removal takes them.
# bats test_tags=apk,opkg
@test "install from the signed feed, by the README's lines" {
  local file written=$work/written
  # The lines up to the update: what they write, before the package.
  in_openwrt_sh feed "$(readme_install | grep -v "^ *$manager update" | sed '$ s/ &&$//')"
  rm -rf "$written" && mkdir -p "$written"
  for file in $(feed_files); do
    in_openwrt test -s "$file" || fail "the lines wrote no $file"
    cp "$openwrt$file" "$written/${file//\//_}"
  done
  in_openwrt_sh install "$(readme_install)"
  [ "$(installed_version)" = "$version" ] || fail "the feed installed no ddns-client $version"
  for file in $(feed_files); do
    package_files | grep -qxF "$file" || fail "the package does not hold $file"
    cmp -s "$openwrt$file" "$written/${file//\//_}" || fail "the package changed $file, which the lines wrote"
    ! in_openwrt sh -c "ls $file-opkg $file.apk-new" 2>/dev/null || fail "$manager left a copy beside $file"
  done
  in_openwrt test -x /usr/bin/ddns-client || fail "no /usr/bin/ddns-client after the install"
  in_openwrt sh -c 'ls /etc/rc.d/S*ddns-client' >/dev/null || fail "the service is not enabled"
  [ "$(in_openwrt /sbin/uci -q get ddns-client.example.enabled)" = 0 ] || fail "the example account is enabled"
  no_clients || fail "a client runs with no account"
}

# The .apk and the .ipk of this machine's architecture are made from one
# root: what apk installs is, file for file, the .ipk's data, byte for byte
# and with its modes, so that every case that opkg runs holds for apk too.
# bats test_tags=apk
@test "apk installs the .ipk's files, byte for byte and with their modes" {
  needs "install from the signed feed, by the README's lines"
  local ipk=$release_dir/openwrt/$arch/ddns-client_${version}-1_$arch.ipk data=$work/ipk-data file
  local files=()
  rm -rf "$data" && mkdir -p "$data"
  tar -xzOf "$ipk" ./data.tar.gz | tar -xzf - -C "$data"
  mapfile -t files < <(cd "$data" && find . -type f | sed 's|^\./||' | sort)
  [ ${#files[@]} -gt 0 ] || fail "the .ipk holds no file"
  for file in "${files[@]}"; do
    # opkg's own: its feed's line and keys, which the .apk has for apk.
    [[ $file != etc/opkg/* ]] || continue
    in_openwrt test -f "/$file" || fail "apk did not install /$file"
    cmp -s "$data/$file" "$openwrt/$file" || fail "/$file, as apk installed it, is not the .ipk's"
    [ "$(stat -c %a "$data/$file")" = "$(stat -c %a "$openwrt/$file")" ] ||
      fail "/$file has mode $(stat -c %a "$openwrt/$file") from apk, $(stat -c %a "$data/$file") in the .ipk"
    step "/$file: the .ipk's, byte for byte"
  done
}

# The README's first account on the command line, the password typed at
# its prompt: the account's file holds it as typed, whatever a shell would
# make of it, the configuration does not, and the client sends it. Then
# the example is put back as the package has it, disabled, for the cases
# after.
# bats test_tags=opkg
@test "the README's first account, its password typed at a prompt that does not show it, sends" {
  needs "install from the signed feed, by the README's lines"
  local lines
  lines=$(readme_block 'uci set ddns-client.example.enabled=1')
  forget_datagrams
  expect_account example jan "$password_home" home.example
  printf '%s\n' "$password_home" | in_openwrt /bin/sh -c "$lines" >"$work/first-account.log" 2>&1 ||
    fail "the README's first account failed: $(cat "$work/first-account.log")"
  [ "$(in_openwrt cat "$(password_file example)")" = "$password_home" ] ||
    fail "the password file holds '$(in_openwrt cat "$(password_file example)")'"
  [ -z "$(in_openwrt /sbin/uci -q get ddns-client.example.password)" ] || fail "the configuration holds the password"
  [[ $(cat "$work/first-account.log") != *"$password_home"* ]] || fail "the password was shown: $(cat "$work/first-account.log")"
  expect_datagrams 1 15 example
  # The configuration is then as it was at boot, whose sums reload_config
  # kept: it sees no change, so the service is reloaded as the README does.
  in_openwrt /sbin/uci set ddns-client.example.enabled=0
  in_openwrt /sbin/uci commit ddns-client
  in_openwrt rm "$(password_file example)"
  in_openwrt /etc/init.d/ddns-client reload
  wait_for 10 no_clients || fail "the example's client runs on"
}

# bats test_tags=opkg
@test "two accounts set with uci send their updates when started" {
  needs "install from the signed feed, by the README's lines"
  two_accounts
}

# The passwords that two_accounts set with uci moved, as the service
# started, to files that the client's user alone reads; no password stands
# on a command line, in ubus or in the configuration, which a login that may
# only read reads whole.
# bats test_tags=opkg
@test "no password stands on a command line, in ubus, in the configuration or in a file that another user reads" {
  needs "two accounts set with uci send their updates when started"
  running_accounts
  local everything secret pid account
  everything=$(for pid in $(openwrt_pids); do tr '\0' ' ' <"/proc/$pid/cmdline"; echo; done)
  everything+=$(in_openwrt /bin/ubus call service list)
  everything+=$(in_openwrt /sbin/uci show ddns-client)
  for secret in "$password_home" "$password_work"; do
    [[ $everything != *"$secret"* ]] || fail "a password stands on a command line, in ubus or in the configuration"
  done
  [ "$(in_openwrt stat -c '%U %G %a' /etc/ddns-client)" = "root ddns-client 750" ] ||
    fail "/etc/ddns-client is $(in_openwrt stat -c '%U %G %a' /etc/ddns-client)"
  for account in home work; do
    [ "$(in_openwrt stat -c '%U %a' "$(password_file "$account")")" = "ddns-client 400" ] ||
      fail "$account's password file is $(in_openwrt stat -c '%U %a' "$(password_file "$account")")"
  done
  [ "$(in_openwrt cat "$(password_file home)")" = "$password_home" ] || fail "home's password file holds another"
}

# The client, and what runs it, are the user ddns-client's, which is not
# root; and it sends.
# bats test_tags=opkg
@test "the client runs as a user of its own, and sends" {
  needs "two accounts set with uci send their updates when started"
  running_accounts
  local uid pid
  uid=$(in_openwrt awk -F: '$1 == "ddns-client" { print $3 }' /etc/passwd)
  [ -n "$uid" ] && [ "$uid" != 0 ] || fail "no user ddns-client of its own: '$uid'"
  forget_datagrams
  expect_accounts "$(in_openwrt /sbin/uci get ddns-client.home.domain)"
  in_openwrt /etc/init.d/ddns-client restart home
  expect_datagrams 1 10 home
  for pid in "$(instance_pid home)" "$(client_of home)"; do
    [ "$(in_openwrt awk '/^Uid:/ { print $2, $3 }' "/proc/$pid/status")" = "$uid $uid" ] ||
      fail "process $pid ($(in_openwrt cat "/proc/$pid/comm")) runs as $(in_openwrt awk '/^Uid:/' "/proc/$pid/status")"
  done
}

# bats test_tags=opkg
@test "each account's trace line is in the log" {
  needs "two accounts set with uci send their updates when started"
  running_accounts
  local log
  log=$(in_openwrt /sbin/logread -e ddns-client)
  # Every client prints its trace line, for the web page's last update.
  [[ $log == *"$(trace_line jan dom.example)"* ]] || fail "logread shows no trace line of home"
  [[ $log == *"$(trace_line anna biuro.example.com)"* ]] || fail "logread shows no trace line of work"
}

# bats test_tags=opkg
@test "status names each account, running with its PID, and the disabled one" {
  needs "two accounts set with uci send their updates when started"
  running_accounts
  local status home work
  home=$(instance_pid home) work=$(instance_pid work)
  [ -n "$home" ] && [ -n "$work" ] || fail "procd runs no client for home ($home) or work ($work)"
  status=$(in_openwrt /etc/init.d/ddns-client status)
  [ "$status" = "$(printf '%s\n' 'example: disabled' "home: running, pid $home" "work: running, pid $work")" ] ||
    fail "status says: $status"
}

# bats test_tags=opkg
@test "a changed account is restarted alone, and sends its new domain" {
  needs "two accounts set with uci send their updates when started"
  running_accounts
  local pid_home pid_work
  pid_home=$(instance_pid home) pid_work=$(instance_pid work)
  [ -n "$pid_home" ] && [ -n "$pid_work" ] || fail "procd runs no client for home ($pid_home) or work ($pid_work)"
  forget_datagrams
  expect_account home-moved jan "$password_home" nowy.example
  in_openwrt /sbin/uci set ddns-client.home.domain=nowy.example
  uci_apply
  expect_datagrams 1 10 home-moved
  reloaded
  [ "$(instance_pid work)" = "$pid_work" ] || fail "the unchanged account was restarted"
  [ "$(instance_pid home)" != "$pid_home" ] || fail "the changed account was not restarted"
}

# bats test_tags=opkg
@test "the WAN coming up sends one update for the account that follows it" {
  needs "two accounts set with uci send their updates when started"
  running_accounts
  expect_accounts "$(in_openwrt /sbin/uci get ddns-client.home.domain)"
  interface_up wan home
}

# bats test_tags=opkg
@test "the LAN coming up sends one update for the account that follows it" {
  needs "two accounts set with uci send their updates when started"
  running_accounts
  expect_accounts
  interface_up lan work
}

# bats test_tags=opkg
@test "a killed client is started again" {
  needs "two accounts set with uci send their updates when started"
  running_accounts
  local client
  expect_accounts "$(in_openwrt /sbin/uci get ddns-client.home.domain)"
  forget_datagrams
  client=$(client_of home)
  [ -n "$client" ] || fail "procd runs no client for home"
  in_openwrt kill -KILL "$client"
  expect_datagrams 1 15 home
  [ -n "$(client_of home)" ] && [ "$(client_of home)" != "$client" ] || fail "the killed client was not started again"
  [ "$(clients)" -eq 2 ] || fail "$(clients) clients after the respawn"
}

# An outage: the clients' update server is a name that no name server of
# the router's answers, so each try fails its lookup and the client ends.
# Over a measured time, the log holds for each account at most as many
# tries as pauses of 5, 10, 20... seconds leave room for, and at least two:
# each tries again, less and less often. Started again every 5 s, as
# before, each would log a line every 5 s and a lookup's time.
# bats test_tags=opkg
@test "an update server that cannot be looked up: the client tries again less and less often, and the log holds a line a try" {
  needs "two accounts set with uci send their updates when started"
  running_accounts
  local started lines seconds bound accounts
  accounts=$(enabled_accounts)
  clients_of named
  started=$(date +%s)
  wait_for 10 has_instance home || fail "home does not run"
  sleep 60
  seconds=$(($(date +%s) - started))
  lines=$(lookup_failures)
  clients_of packaged
  # The (k+1)th try comes 5 (2^k - 1) seconds of pauses after the first.
  bound=1
  while [ $((5 * ((1 << bound) - 1))) -le "$seconds" ]; do bound=$((bound + 1)); done
  step "$lines lines of a failed lookup in $seconds s from $accounts accounts, where the pauses leave room for $bound each"
  [ "$lines" -le $((accounts * bound)) ] && [ "$lines" -ge $((accounts * 2)) ] ||
    fail "$lines lines of a failed lookup in $seconds s from $accounts accounts"
}

# refused CASE: the newer release's feed, changed as CASE says, is
# refused by the README's upgrade line; the manager says why, installs
# nothing, and the clients run on.
case_refused() {
  needs "two accounts set with uci send their updates when started"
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
  in_openwrt /bin/sh -c "$(readme_upgrade)" >"$work/refused-$case.log" 2>&1 || true
  publish "$release_dir"
  grep -qF "$text" "$work/refused-$case.log" ||
    { cat "$work/refused-$case.log" >&2; fail "$manager did not say \"$text\""; }
  [ "$(installed_version)" = "$version" ] || fail "$manager installed $(installed_version)"
  [ "$(client_pids | sort)" = "$pids" ] || fail "the clients did not run on"
}

# bats test_tags=apk,opkg
@test "a feed whose index was changed after signing is refused" { case_refused changed-index; }

# bats test_tags=apk,opkg
@test "a feed whose package is not the one its index names is refused" { case_refused other-package; }

# bats test_tags=apk,opkg
@test "a feed whose index another key signed is refused" { case_refused other-key; }

# Every bad account of the table at once, in one reload: each is refused
# with its own reason, and none keeps the others, good or bad, from their
# turn.
# bats test_tags=opkg
@test "each bad account is refused, with its reason in the log" {
  needs "two accounts set with uci send their updates when started"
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
    wait_for 5 openwrt_logged "account 'broken_$n' not started: $reason" || fail "no log line for $option '$value': $reason"
    [ -z "$(instance_pid "broken_$n")" ] || fail "the bad account runs ($option '$value')"
    step "$option '$value': $reason"
  done
  [ "$(clients)" -eq 2 ] || fail "the good accounts do not run beside the bad ones"
  for row in "${rows[@]}"; do in_openwrt /sbin/uci delete "ddns-client.broken_${row%%|*}"; done
  uci_apply
  reloaded
}

# bats test_tags=opkg
@test "stop ends every client at once" {
  needs "two accounts set with uci send their updates when started"
  running_accounts
  expect_stop_at_once no_clients in_openwrt /etc/init.d/ddns-client stop
}

# bats test_tags=apk,opkg
@test "the newer release from the feed, by the README's upgrade line" {
  needs "a changed account is restarted alone, and sends its new domain"
  running_accounts
  expect_accounts nowy.example
  forget_datagrams
  publish "$newer"
  in_openwrt_sh upgrade "$(readme_upgrade)"
  [ "$(installed_version)" = "$newer_version" ] || fail "not upgraded: $(installed_version)"
  [ "$(in_openwrt /sbin/uci get ddns-client.home.domain)" = nowy.example ] || fail "the configuration was not kept"
  expect_datagrams 1 15 home work
  wait_for 10 on_new_client || fail "the clients do not all run the new file"
}

# bats test_tags=apk,opkg
@test "remove takes the client and keeps the edited configuration" {
  needs "a changed account is restarted alone, and sends its new domain"
  local remove
  remove="$manager $(manager_word remove del) ddns-client"
  in_openwrt_sh remove "$remove"
  wait_for 5 no_clients || fail "clients left running after the removal"
  ! in_openwrt test -e /usr/bin/ddns-client || fail "the client is left after the removal"
  ! in_openwrt sh -c 'ls /etc/rc.d/*ddns-client' >/dev/null 2>&1 || fail "the service is still enabled"
  # The administrator's edited configuration stays, as for every conffile.
  in_openwrt grep -q nowy.example /etc/config/ddns-client || fail "the edited configuration was dropped"
  local file
  for file in $(feed_files); do ! in_openwrt test -e "$file" || fail "the removal left $file"; done
}

# bats test_tags=apk,opkg
@test "install again from files copied to the router, by the README's lines" {
  needs "remove takes the client and keeps the edited configuration"
  expect_accounts nowy.example
  forget_datagrams
  publish "$newer"
  in_openwrt sh -c "cp /mnt/in/web/ddns-client.* /mnt/in/web/$arch/* /tmp/"
  in_openwrt_sh reinstall "$(readme_local)"
  [ "$(installed_version)" = "$newer_version" ] || fail "the files did not install ddns-client $newer_version"
  in_openwrt grep -q nowy.example /etc/config/ddns-client || fail "the reinstall dropped the configuration"
  expect_datagrams 1 10 home work
}

# The release before this one, whose accounts kept their passwords in the
# configuration, beside an option verbose; the README's upgrade line takes
# it to this one: every account sends on, as the client's own user, each
# password is in its account's file alone, and verbose is gone.
# bats test_tags=apk,opkg
@test "the upgrade from 1.15, whose passwords were in the configuration: each moves to its file, and every account sends on" {
  needs "install again from files copied to the router, by the README's lines"
  local previous=$common_root/build/previous-release account
  previous_release "$previous" 1.15 "$release_dir.keys"
  in_openwrt_sh remove-newer "$manager $(manager_word remove del) ddns-client"
  publish "$previous/out"
  # 1.15's packages bring no feed: it was added to customfeeds by hand.
  in_openwrt_sh install-previous "$(readme_install | sed "s|/etc/$(manager_word opkg/ddns-client.conf apk/repositories.d/ddns-client.list)|/etc/$(manager_word opkg/customfeeds.conf apk/repositories.d/customfeeds.list)|; s| >/etc/| >>/etc/|")"
  [ "$(installed_version)" = 1.15 ] || fail "the previous release's feed installed $(installed_version)"
  in_openwrt rm -f "$(password_file home)" "$(password_file work)"
  uci_set "home.password=$password_home" "work.password=$password_work" home.verbose=1
  in_openwrt /sbin/uci commit ddns-client
  expect_accounts nowy.example
  forget_datagrams
  in_openwrt /etc/init.d/ddns-client restart
  expect_datagrams 1 10 home work
  publish "$release_dir"
  forget_datagrams
  in_openwrt_sh upgrade-previous "$(readme_upgrade)"
  [ "$(installed_version)" = "$version" ] || fail "the upgrade installed $(installed_version)"
  expect_datagrams 1 15 home work
  # The feed is named once: in the package's own file, not in customfeeds.
  ! in_openwrt grep -q 127.0.0.1 /etc/opkg/customfeeds.conf /etc/apk/repositories.d/customfeeds.list ||
    fail "customfeeds still names the feed: $(in_openwrt cat /etc/opkg/customfeeds.conf /etc/apk/repositories.d/customfeeds.list)"
  [ -z "$(in_openwrt /sbin/uci show ddns-client | grep -E '\.(password|verbose)=')" ] ||
    fail "the configuration keeps: $(in_openwrt /sbin/uci show ddns-client | grep -E '\.(password|verbose)=')"
  for account in home work; do
    [ "$(in_openwrt stat -c '%U %a' "$(password_file "$account")")" = "ddns-client 400" ] ||
      fail "$account's password file is $(in_openwrt stat -c '%U %a' "$(password_file "$account")")"
  done
  [ "$(in_openwrt cat "$(password_file home)")" = "$password_home" ] &&
    [ "$(in_openwrt cat "$(password_file work)")" = "$password_work" ] || fail "a password file holds another password"
}

# The check's own steps, which its cases above take.

version=$(project_version)

# openwrt_setup_file: what setup_file does, once for the file.
openwrt_setup_file() {
  [ "$(id -u)" -eq 0 ] || fail "needs root, for the namespaces of the OpenWrt root"
  export work=$common_root/build/openwrt-check-$manager release_dir arch newer newer_version
  feed_openwrt "$work"
  # The newer release, signed with the same keys, to upgrade to, and the
  # feeds that differ from it in one way each, which the manager must
  # refuse.
  newer_release "$common_root/build/newer-release" "$release_dir.keys"
  newer=$common_root/build/newer-release/out
  tampered_feeds
}

report() { openwrt_report; }

# interface_up NAME ACCOUNT: the interface NAME comes up, as netifd tells
# procd; ACCOUNT's update comes once, and nothing more.
interface_up() {
  forget_datagrams
  in_openwrt /bin/ubus call service event "{\"type\":\"interface.update\",\"data\":{\"interface\":\"$1\"}}"
  expect_datagrams 1 10 "$2"
  expect_quiet "after the first, when $1 came up"
  expect_only 1 "$2"
}

# lookup_failures: how many lines the clients logged of an update server
# that they could not look up.
lookup_failures() {
  in_openwrt /sbin/logread | grep -c " ddns-client\[[0-9]*\]: gethostbyname error for host: update\.ddns\.lab$" || true
}

# on_new_client: two clients, each on the new file: an old one shows it
# "(deleted)".
on_new_client() {
  local pid
  [ "$(clients)" -eq 2 ] || return 1
  for pid in $(client_pids); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null || true)" = "$openwrt/usr/bin/ddns-client" ] || return 1
  done
}
