#!/usr/bin/env bats
# The systemd units as installed, unchanged, in a real Debian of the
# machine's own release, booted with systemd-nspawn (.ci/beds/debian/driver.sh):
# the tree that "cmake --install" writes for the prefix /usr is installed
# into it, and the one for /usr/local is bound at /usr/local. The only name
# server is a local one on ::1; the update server is a receiver on
# 127.0.0.1. Each case boots a stage of its own.

setup_file() {
  [ "$(id -u)" -eq 0 ] || fail "needs root, for systemd-nspawn"
  # The client built and installed, for each prefix, into WORK/install-LAYOUT.
  local layout prefix
  for layout in usr local; do
    prefix=/usr
    [ "$layout" = usr ] || prefix=/usr/local
    build_client "$work/build-$layout" release -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DUPDATE_HOST="$host" -DUPDATE_PORT="$port"
    rm -rf "$work/install-$layout"
    DESTDIR="$work/install-$layout" cmake --install "$work/build-$layout" >/dev/null
  done
  debian_prepare "$work" "$port" "$host"
}
teardown() { lab_teardown; }
teardown_file() { lab_teardown_file; }

# shellcheck source=.ci/lab/lab.sh
. "$BATS_TEST_DIRNAME/../lab/lab.sh"
# shellcheck source=.ci/beds/debian/driver.sh
. "$BATS_TEST_DIRNAME/../beds/debian/driver.sh"
host=ddns-update.test
port=47713
work=$common_root/build/units
highest_exposure=2.0
report() { debian_report; }

# Any rating above the limit fails. Each service is rated as systemd loaded
# it from where it was installed; a template as one of its instances.
@test "each service's sandbox is rated 2.0 or better by systemd-analyze security" {
  local unit name rating
  stage usr
  boot "" down
  for unit in "$work"/install-usr/usr/lib/systemd/system/*.service; do
    name=${unit##*/}
    name=${name/@/@home}
    rating=$(box_run debian systemd-analyze security --no-pager "$name" 2>&1 |
      sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p')
    step "$name rated $rating"
    [ -n "$rating" ] || fail "no rating for $name"
    awk -v r="$rating" -v l="$highest_exposure" 'BEGIN { exit !(r <= l) }' ||
      fail "$name is exposed at $rating, above $highest_exposure"
  done
  debian_halt
}

# The timer, as shipped, fires a minute after boot, give or take its
# randomized delay (30 s) and systemd's accuracy (a minute): 150 s at most,
# and a margin for a loaded machine. Its next run is ten minutes after,
# give or take the same; that the timer fires again and again, the package
# check sees.
@test "the timer fires a minute after boot, as shipped, and next ten minutes after" {
  local timers next last
  stage usr
  boot ddns-client.timer 127.0.0.1
  expect_datagrams 1 200 account
  # The last run and the next, in microseconds since boot, as systemd
  # keeps them: the timer's properties on the bus, numbers alone.
  timer_usec() {
    box_run debian busctl get-property org.freedesktop.systemd1 /org/freedesktop/systemd1/unit/ddns_2dclient_2etimer \
      org.freedesktop.systemd1.Timer "$1" | awk '$1 == "t" { print $2 }'
  }
  last=$(timer_usec LastTriggerUSecMonotonic) next=$(timer_usec NextElapseUSecMonotonic)
  timers="last run at $last µs, next at $next µs"
  [ -n "$next" ] && [ -n "$last" ] && [ "$(((next - last) / 1000000))" -ge 600 ] && [ "$(((next - last) / 1000000))" -le 691 ] ||
    fail "the next run is not ten minutes after the first: $timers"
  debian_halt
}

@test "under /usr/local, the plain timer and two instances send for their accounts" {
  local timers timer
  stage local
  account home jan tajne dom.example.org
  account work anna sekret biuro.example.com
  soon_timers
  boot "ddns-client.timer ddns-client@home.timer ddns-client@work.timer" 127.0.0.1
  expect_datagrams 2 60 account home work
  timers=$(box_run debian systemctl list-timers --all 'ddns-client*')
  for timer in ddns-client.timer ddns-client@home.timer ddns-client@work.timer; do
    grep -q "$timer" <<<"$timers" || fail "systemctl list-timers does not show $timer: $timers"
  done
  debian_halt
}

# The service's own process is the client, in foreground mode; a stop ends
# it at once and cleanly.
@test "the background unit's process is the client, and a stop ends it at once with status 0" {
  local unit=ddns-client-background.service pid
  stage usr
  boot "$unit" 127.0.0.1
  expect_datagrams 1 30 account
  debian_active "$unit" || fail "the background service is not active"
  pid=$(box_run debian systemctl show -P MainPID "$unit")
  [ "$(box_run debian readlink "/proc/$pid/exe")" = /usr/bin/ddns-client ] ||
    fail "the main process of $unit is not the client: $(box_run debian cat "/proc/$pid/cmdline" | tr '\0' ' ')"
  expect_only 1 account
  expect_stop_at_once no_client box_run debian systemctl stop "$unit"
  [ "$(box_run debian systemctl show -P ExecMainStatus "$unit")" = 0 ] || fail "the client did not end with status 0"
  debian_halt
}

# Started before the name server, the background unit fails at the lookup,
# and its restart policy brings it back once the name server is up.
@test "started before the name server, the background unit recovers by its restart policy" {
  local unit=ddns-client-background.service
  stage usr
  boot "$unit" down
  wait_for 60 restarted "$unit" || fail "no restart after a failed lookup"
  [ "$(count_datagrams)" -eq 0 ] || fail "datagrams sent without a name server"
  box_run debian systemctl start ddns-test-dns@127.0.0.1.service
  expect_datagrams 1 60 account
  debian_active "$unit" || fail "the background service is not active after recovering"
  debian_halt
}

# The background child looks the server up once. At boot the server is at
# 127.0.0.3, where nothing receives; then it moves to 127.0.0.1. The child
# keeps sending to the old address for its whole interval, so a datagram
# comes only once the unit's runtime limit, shortened here, has ended the
# child and the restart has looked the server up again.
@test "the background unit's daily restart finds a moved server" {
  local unit=ddns-client-background.service
  stage usr
  grep -qx 'RuntimeMaxSec=1d' "$stage/usr/lib/systemd/system/$unit" ||
    fail "$unit does not end its child once a day"
  debian_drop_in "$unit" '[Service]\nRuntimeMaxSec=5s'
  boot "$unit" 127.0.0.3
  wait_for 30 debian_active "$unit" || fail "the background service did not start"
  box_run debian systemctl stop ddns-test-dns@127.0.0.3.service
  box_run debian systemctl start ddns-test-dns@127.0.0.1.service
  expect_datagrams 1 30 account
  [ "$(box_run debian systemctl show -P NRestarts "$unit")" -ge 1 ] || fail "found again without a restart"
  debian_halt
}

# What a user sees of a failed update: the unit's status and the client's
# own words in the journal.
@test "a failed update shows in systemctl status and the journal" {
  local unit=ddns-client.service status journal
  stage usr
  boot "" down
  ! box_run debian systemctl start "$unit" 2>/dev/null || fail "$unit succeeded without a name server"
  status=$(box_run debian systemctl --no-pager status "$unit" 2>&1 || true)
  journal=$(box_run debian journalctl --no-pager -u "$unit" 2>&1 || true)
  grep -q 'status=1/FAILURE' <<<"$status" || fail "systemctl status does not show status 1: $status"
  grep -q "gethostbyname error for host: $host" <<<"$journal" ||
    fail "the lookup failure is not in the journal: $journal"
  debian_halt
}

# The Debian page's "send one update now", with the account's trace line
# switched on by its one line: a start sends at once, and the journal
# shows the trace line; the instance without it logs nothing.
@test "DDNS_TRACE=\"-v\" in an account: a start sends now, and the journal shows its trace line" {
  local quiet
  stage usr
  account home jan tajne dom.example.org
  printf 'DDNS_TRACE="-v"\n' >>"$stage/etc/ddns-client/home.conf"
  boot "" 127.0.0.1
  box_run debian systemctl start ddns-client@home.service ddns-client.service
  expect_datagrams 1 10 account home
  # What each client printed, as its unit's own lines, without systemd's.
  printed() { box_run debian journalctl --no-pager -q --all -o cat "_SYSTEMD_UNIT=$1"; }
  traced() { [ "$(printed ddns-client@home.service)" = "$(trace_line jan dom.example.org)" ]; }
  wait_for 5 traced || fail "the journal of home holds: $(printed ddns-client@home.service | iconv -f ISO-8859-2)"
  quiet=$(printed ddns-client.service)
  [ -z "$quiet" ] || fail "the account without DDNS_TRACE logged: $quiet"
  debian_halt
}

# stage LAYOUT: a fresh stage with the client installed for LAYOUT, the
# account, and drop-ins that shorten the waits and change nothing else.
stage() {
  debian_stage stage
  nspawn_options=()
  if [ "$1" = usr ]; then
    cp -a "$work/install-usr/usr" "$stage/"
  else
    nspawn_options=(--bind-ro="$work/install-local/usr/local:/usr/local")
  fi
  account account jan tajne dom.example
  debian_drop_in ddns-client-background.service '[Service]\nRestartSec=2s'
}

# soon_timers: the timers fire a second after boot, and every two seconds
# after: the shipped start is emptied, and a second OnUnitActiveSec= adds a
# shorter period beside the shipped one.
soon_timers() {
  local timer
  for timer in ddns-client.timer ddns-client@.timer; do
    debian_drop_in "$timer" '[Timer]\nOnBootSec=\nOnBootSec=1s\nRandomizedDelaySec=0\nAccuracySec=1s\nOnUnitActiveSec=2s'
  done
}

# account NAME LOGIN PASSWORD DOMAIN: the account NAME, in the stage's
# /etc/ddns-client/NAME for the plain units or NAME.conf for an instance.
account() {
  local file=$1
  [ "$file" = account ] || file=$file.conf
  account_file "$stage/etc/ddns-client/$file" "$@"
}

# boot "UNIT..." ADDRESS|down: boots the stage with each UNIT wanted, and
# the name server answering with ADDRESS, or not running.
boot() {
  # shellcheck disable=SC2086
  debian_want $1
  [ "$2" = down ] || debian_want "ddns-test-dns@$2.service"
  debian_boot "${nspawn_options[@]}"
}

# no_client: the booted Debian runs no client; restarted UNIT: systemd has
# restarted UNIT.
no_client() { ! box_run debian pgrep -x ddns-client >/dev/null; }
restarted() { [ "$(box_run debian systemctl show -P NRestarts "$1")" -ge 1 ]; }
