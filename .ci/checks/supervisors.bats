#!/usr/bin/env bats
# The services of contrib/runit and contrib/s6, copied as they are, under
# Debian's runit (runsvdir, runsv) and s6 (s6-svscan): the static file of
# the release for the machine's own CPU, built for the lab's update server,
# as /usr/local/bin/ddns-client.
#
# Each supervisor runs in a box of its own (.ci/lab/box.sh), not as init:
# in the receiver's network, loopback alone; in a PID namespace of its own,
# so that ending it ends all it started; and in a mount namespace of its
# own, where /usr/local/bin, /run and /var/log are scratch ones and /etc is
# a scratch overlay over the machine's, with the account and the user
# ddns-client, so that nothing of the machine's is touched. The clients are
# found through the supervisor, and only in its box.

setup_file() {
  export work=$common_root/build/supervisors-check program
  checked_release_files "$work/files"
  program=$release_dir/ddns-client-$(project_version)-$(device_suffix "$(machine_cpu)")
  [ -f "$program" ] || fail "no $program"
  rm -rf "$work/lab"
  lab_start "$work/lab"
  # Each datagram must be jan's, whose password, with a blank, a dollar, a
  # hash and a double quote, the run scripts must carry from its file; or,
  # for an account file from before 1.12, from its DDNS_PASSWORD.
  mkdir -p "$work/accounts" "$work/accounts-1.11"
  account_file "$work/accounts/account" jan jan 'a b$c #d"e' dom.example
  account_file --password-inside "$work/accounts-1.11/account" jan jan 'a b$c #d"e' dom.example
}
teardown() { lab_teardown; }
teardown_file() { lab_teardown_file; }

# shellcheck source=.ci/lab/lab.sh
. "$BATS_TEST_DIRNAME/../lab/lab.sh"
uid=61999

# The first case of each supervisor starts it, in a box that the others of
# the same supervisor use: the next supervisor's start, or the file's end,
# stops it. With ACCOUNTS, start_supervisor's. The others need it, by
# started NAME.
started() {
  case $1 in
    runit) needs "runit: runsv starts the client, which sends at once" ;;
    s6) needs "s6: s6-supervise starts the client, which sends at once" ;;
  esac
}
case_start() {
  box_stop supervisor
  start_supervisor "$@"
  wait_for 10 runs "$1" || { cat "$work/lab/supervisor.log" >&2; fail "$1 started no client"; }
  expect_datagrams 1 10 jan
  step "$1 runs the client, PID $(client_pid "$1") in its box"
}

@test "runit: runsv starts the client, which sends at once" { case_start runit; }

case_log() {
  started "$1"
  wait_for 5 service_logged "$1" ||
    fail "$1's log holds: $(box_run supervisor cat /var/log/ddns-client/current 2>&1 || true)"
}

@test "runit: the trace line is in the service's log (log/run)" { case_log runit; }

case_user() {
  local client
  started "$1"
  client=$(supervised_client "$1")
  [ "$(in_box awk '/^Uid:/ { print $2 }' "/proc/$client/status")" = "$uid" ] || fail "$1's client does not run as ddns-client"
}

@test "runit: the client runs as the user ddns-client" { case_user runit; }

case_restart() {
  local client
  started "$1"
  client=$(supervised_client "$1")
  forget_datagrams
  in_box kill -KILL "$client"
  wait_for 10 started_anew "$1" "$client" || fail "$1 did not start the client again"
  expect_datagrams 1 10 jan
}

@test "runit: a killed client is started again, and sends again" { case_restart runit; }

case_stop() {
  local client
  started "$1"
  client=$(supervised_client "$1")
  forget_datagrams
  expect_stop_at_once "stopped $client" "${1}_stop" "$work/$1"
  wait_for 5 ended_well "$1" || fail "$1's client ended with status: $("${1}_status" "$work/$1" || true)"
  expect_quiet "after the stop"
}

@test "runit: sv down stops the client at once, with status 0" { case_stop runit; }

@test "s6: s6-supervise starts the client, which sends at once" { case_start s6; }

@test "s6: the trace line is in the service's log (log/run)" { case_log s6; }

@test "s6: the client runs as the user ddns-client" { case_user s6; }

@test "s6: a killed client is started again, and sends again" { case_restart s6; }

@test "s6: s6-svc -d stops the client at once, with status 0" { case_stop s6; }

# An account file from before 1.12 runs as the start's case does.
case_password_inside() {
  case_start "$1" accounts-1.11
  box_stop supervisor
}

@test "runit: an account file from before 1.12, the password inside it, still sends" { case_password_inside runit; }

@test "s6: an account file from before 1.12, the password inside it, still sends" { case_password_inside s6; }

# Each supervisor's words: how it starts, the fields of its log's time
# stamp, the client's PID, the stop and the status it kept.
runit_scan() {
  mkdir -p "$work/runit" && rm -rf "$work/runit/ddns-client"
  cp -R "$common_root/contrib/runit" "$work/runit/ddns-client"
  # The check's own finish script keeps the status that runsv gives it.
  printf '#!/bin/sh\necho "$1" >/run/runit-status\n' >"$work/runit/ddns-client/finish"
  chmod 0755 "$work/runit/ddns-client/finish"
  echo "$work/runit"
}
runit_supervisor() { echo runsvdir -P; }
# svlogd -tt: "2026-12-16_04:30:00.12345 LINE".
runit_stamp_fields() { echo 1; }
runit_pid() { box_run supervisor sv status "$1/ddns-client" | sed -n 's/^run: [^(]*(pid \([0-9]*\)).*/\1/p'; }
runit_stop() { box_run supervisor sv down "$1/ddns-client" >/dev/null; }
runit_status() { box_run supervisor cat /run/runit-status; }

s6_scan() {
  mkdir -p "$work/s6" && rm -rf "$work/s6/ddns-client"
  cp -R "$common_root/contrib/s6" "$work/s6/ddns-client"
  echo "$work/s6"
}
s6_supervisor() { echo s6-svscan; }
# s6-log T: "2026-12-16 04:30:00.123456789  LINE".
s6_stamp_fields() { echo 3; }
s6_pid() {
  local pid
  pid=$(box_run supervisor s6-svstat -o pid "$1/ddns-client")
  [ "$pid" = -1 ] || echo "$pid"
}
s6_stop() { box_run supervisor s6-svc -d "$1/ddns-client"; }
s6_status() { box_run supervisor s6-svstat -o exitcode "$1/ddns-client"; }

# start_supervisor NAME [ACCOUNTS]: NAME supervising its scan folder,
# WORK/NAME, in the namespaces above, with the files of WORK/ACCOUNTS
# (accounts, by default) in /etc/ddns-client.
start_supervisor() {
  local scan accounts=$work/${2:-accounts}
  scan=$("${1}_scan")
  forget_datagrams
  # shellcheck disable=SC2016,SC2046
  box_start supervisor --net-of receiver --stop KILL --keep bash -c '
    set -e
    for dir in /usr/local/bin /run /var/log; do mount -t tmpfs -o mode=0755 tmpfs "$dir"; done
    rm -rf "$1/etc" && mkdir -p "$1/etc/upper" "$1/etc/work"
    mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1/etc/upper,workdir=$1/etc/work" /etc
    echo "ddns-client:x:$3:$3::/nonexistent:/usr/sbin/nologin" >>/etc/passwd
    echo "ddns-client:x:$3:" >>/etc/group
    rm -rf /etc/ddns-client && install -d -m 0700 /etc/ddns-client
    install -m 0600 "$4"/* /etc/ddns-client/
    install -m 0755 "$2" /usr/local/bin/ddns-client
    shift 4
    exec "$@"' - "$work" "$program" "$uid" "$accounts" $("${1}_supervisor") "$scan"
}

# client_pid NAME: the client's PID in the supervisor's box, as NAME tells
# it; empty while there is none. The client is sought nowhere else.
client_pid() { "${1}_pid" "$work/$1" 2>/dev/null || true; }
runs() { [ -n "$(client_pid "$1")" ]; }
# supervised_client NAME: the client that NAME runs, once started NAME.
supervised_client() {
  local client
  client=$(client_pid "$1")
  [ -n "$client" ] || fail "$1 runs no client"
  echo "$client"
}
in_box() { box_run supervisor "$@"; }

# service_logged NAME: the service's log holds the trace line, after NAME's
# time stamp.
service_logged() {
  local fields
  fields=$("${1}_stamp_fields")
  [ "$(box_run supervisor cut -d' ' -f"$((fields + 1))"- /var/log/ddns-client/current 2>/dev/null)" = \
    "$(trace_line jan dom.example)" ]
}

# started_anew NAME PID: NAME runs a client, not PID.
started_anew() {
  local now
  now=$(client_pid "$1")
  [ -n "$now" ] && [ "$now" != "$2" ]
}

# stopped PID: the client PID has ended; ended_well NAME: with status 0,
# as NAME kept it.
stopped() { ! in_box kill -0 "$1" 2>/dev/null; }
ended_well() { [ "$("${1}_status" "$work/$1" 2>/dev/null || true)" = 0 ]; }
