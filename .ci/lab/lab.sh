# shellcheck shell=bash
# The lab's words, shared by the checks of .ci/: sourced, never run. It
# brings scripts/lib and the boxes (box.sh), the one way to start
# a system under test, the cases (cases.sh), and the release and clone
# plumbing (releases.sh).
#
# Each check keeps its lab in a folder, $lab: the fixtures
# (tests/fixtures) in LAB/in, the datagrams that the receiver took in
# LAB/out/datagrams, one file each, and LAB/expected-NAME, the datagram
# that the account NAME must give. A check that waits for datagrams may
# define report, which says what went on when a wait fails.

# shellcheck source=scripts/lib/lists.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/lists.sh"
# shellcheck source=scripts/lib/build.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/build.sh"
# shellcheck source=scripts/lib/openwrt.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/openwrt.sh"
# shellcheck source=scripts/lib/keys.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/keys.sh"
# shellcheck source=.ci/lab/box.sh
. "$(dirname "${BASH_SOURCE[0]}")/box.sh"
# shellcheck source=.ci/lab/cases.sh
. "$(dirname "${BASH_SOURCE[0]}")/cases.sh"
# shellcheck source=.ci/lab/releases.sh
. "$(dirname "${BASH_SOURCE[0]}")/releases.sh"

# The receiver's port: the update server's port that every release file and
# build of the lab is made for, with the host 127.0.0.1.
lab_port=7777

# doc_block FILE TEXT [LANGUAGE]: the first sh block (or LANGUAGE's, such
# as text) of the checkout's FILE (README.md, HACKING.md, RELEASING.md)
# that holds TEXT, as a reader copies it; fails when no block holds it.
doc_block() {
  local block
  block=$(awk -v text="$2" -v fence="\`\`\`${3:-sh}" '$0 == fence { block = ""; on = 1; next }
    /^```$/ { if (on && index(block, text)) { print block; exit } on = 0; next }
    on { block = block $0 "\n" }' "$common_root/$1")
  [ -n "$block" ] || fail "no block of $1 holds $2"
  printf '%s\n' "$block"
}
# readme_block TEXT [LANGUAGE]: the first sh (or LANGUAGE) block that holds
# TEXT of the pages that users read: the README, then each road's page
# (docs/).
readme_block() {
  local page
  for page in README.md docs/*.md; do
    (doc_block "$page" "$@") 2>/dev/null && return 0
  done
  fail "no block of README.md or docs/ holds $1"
}
# another_fingerprint FINGERPRINT: FINGERPRINT but for its last digit, as
# a key's that is not the one served.
another_fingerprint() { if [ "${1: -1}" = 0 ]; then echo "${1%?}1"; else echo "${1%?}0"; fi; }
# fingerprint FILE KIND: the fingerprint that the release's FINGERPRINTS
# gives for its FILE of KIND, as its service publishes it.
fingerprint() {
  awk -v file="$1" -v kind="$2" '$1 == file && $2 == kind { print $3 }' "${release_dir:?}/FINGERPRINTS" | grep . ||
    fail "the release's FINGERPRINTS has no $2 line for $1"
}

# now_ms: the time, in milliseconds.
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# wait_for SECONDS COMMAND...: until COMMAND succeeds, trying every 0.1 s;
# its status at the end.
wait_for() {
  local deadline=$(($(now_ms) + $1 * 1000))
  shift
  while [ "$(now_ms)" -lt "$deadline" ]; do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# logged NAME COMMAND...: runs COMMAND, its output kept in LOGS/NAME.log
# ($box_logs); when it fails, says so, with the end of that log.
logged() {
  local name=$1 status=0 log
  shift
  log=$(box_log_dir)/$name.log
  "$@" >"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] && return 0
  tail -40 "$log" >&2
  fail "$* ended with status $status; its whole output is $log"
}

# A stop that the docs promise "at once" must end the client within a
# second; on a loaded two-core machine, the command that asks for it and
# the wait for the process to go can take a second more.
stop_promised_ms=1000 stop_margin_ms=1000

# expect_stop_at_once GONE COMMAND...: runs COMMAND, which stops a client,
# then waits until GONE (a command, its words split at blanks) succeeds;
# fails when that took longer than the promise and its margin. Says, and
# sets $stop_ms to, how long it took.
expect_stop_at_once() {
  local gone start
  read -ra gone <<<"$1"
  shift
  start=$(now_ms)
  "$@"
  wait_for 10 "${gone[@]}" || fail "not stopped 10 s after: $*"
  stop_ms=$(($(now_ms) - start))
  [ "$stop_ms" -le $((stop_promised_ms + stop_margin_ms)) ] ||
    fail "$* stopped the client in $stop_ms ms, over the promised $stop_promised_ms ms and a margin of $stop_margin_ms ms"
  step "stopped in $stop_ms ms (promised: $stop_promised_ms ms, with a margin of $stop_margin_ms ms)"
}

# build_fixtures DIR: the lab's receiver and expected-datagram programs in
# DIR (tests/fixtures).
build_fixtures() {
  local fixtures=$common_root/tests/fixtures
  mkdir -p "$1"
  cc -O2 -Wall -o "$1/receiver" "$fixtures/receiver.c"
  c++ -std=c++20 -O2 -Wall -o "$1/expected-datagram" "$fixtures/expected-datagram.cpp"
}

# The systemd units that every install has, under its unit directory.
# shellcheck disable=SC2034 # for the checks that source this
ddns_units=(ddns-client.service ddns-client.timer ddns-client-background.service
  ddns-client@.service ddns-client@.timer ddns-client-background@.service)

# lintian_tags DEB [COMMAND...]: what lintian, at its strictest, says of
# DEB, overrides aside, run through COMMAND (a release's tree) when given.
# Two lines are not its findings: its word on running as root, and the one
# that systemd-nspawn 252 says as it ends, which it cannot keep from saying.
lintian_tags() {
  "${@:2}" lintian --pedantic --display-info --display-experimental --fail-on none "$1" 2>&1 |
    grep -v -e 'running with root privileges is not recommended' \
      -e '^Attempted to remove disk file system under "/run/systemd/nspawn/propagate/' || true
}

# device_build_dir NAME: where a device CPU's static build and its test
# clients are, under build/.
device_build_dir() { echo "$common_root/build/static-$1"; }

# debian_mirror: the archive that this machine's own packages come from,
# from its apt sources, in either format.
debian_mirror() {
  local mirror
  mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" { print $2 }' /etc/apt/sources.list 2>/dev/null || true)
  mirror=${mirror%%$'\n'*}
  echo "${mirror:-http://deb.debian.org/debian}"
}

# lab_start [--address ADDRESS] DIR [PORT]: the lab in DIR, with the
# fixtures built, and the receiver, the one that every check runs: in a box
# of its own whose network, loopback alone, every system under test joins
# (box_start --net-of receiver), taking the datagrams for 127.0.0.1:PORT
# ($lab_port), or for ADDRESS (0.0.0.0: every address of its network). In a
# bats file, call it in setup_file: it exports $lab and $box_logs, and the
# receiver's port and address, for each receiver_start after.
lab_start() {
  receiver_address=""
  [ "$1" != --address ] || { receiver_address=$2 && shift 2; }
  export lab=$1 box_logs=$1 receiver_port=${2:-$lab_port} receiver_address
  mkdir -p "$lab/out/datagrams"
  build_fixtures "$lab/in"
  receiver_start
}

# receiver_start [NETWORK]: the receiver again, in a network of its own, or
# in the network namespace at the path NETWORK, for a system that makes its
# network itself (a pod). Each new receiver starts with no datagram, and
# lives until the next, or the file's end. It takes what comes to the
# address that lab_start was given, 127.0.0.1 unless told.
# shellcheck disable=SC2120 # the image check hands a pod's network
receiver_start() {
  local network=(--net)
  [ $# -lt 1 ] || network=(--net-path "$1")
  box_stop receiver
  forget_datagrams
  box_start receiver "${network[@]}" --stop KILL --limit 3600 --keep "$lab/in/receiver" "$receiver_port" "$lab/out/datagrams" ${receiver_address:+"$receiver_address"}
  wait_for 5 receiver_listens || fail "the receiver does not listen on port $receiver_port"
}
# Listening once its network shows the port, as the kernel writes it.
receiver_listens() {
  local pid
  pid=$(box_pid receiver)
  grep -q "^ *[0-9]*: [0-9A-F]*:$(printf '%04X' "$receiver_port") " "/proc/$pid/net/udp"
}

# expect_account NAME LOGIN PASSWORD DOMAIN [ADDRESS]: NAME's datagram is
# the one of that account.
expect_account() {
  local name=$1
  shift
  "$lab/in/expected-datagram" "$@" >"$lab/expected-$name"
}

# account_file [--password-inside] PATH NAME LOGIN PASSWORD DOMAIN: an
# account file at PATH, with DDNS_INTERVAL 5, mode 0600, in the quoting
# rule that the units and sh read alike: each value in double quotes, with
# a backslash before each backslash, double quote, dollar and backquote;
# and the password alone in the password file beside it (password_path),
# mode 0600. With --password-inside, the password is the account file's
# DDNS_PASSWORD instead, as the units read it up to 1.11. NAME's datagram is
# the one of that account.
account_file() {
  local inside=false path name value quoted=() password
  [ "$1" != --password-inside ] || { inside=true && shift; }
  path=$1 name=$2
  shift 2
  for value in "$@"; do
    value=${value//\\/\\\\}
    value=${value//\"/\\\"}
    value=${value//\$/\\\$}
    value=${value//\`/\\\`}
    quoted+=("\"$value\"")
  done
  if $inside; then
    printf '%s\n' "DDNS_LOGIN=${quoted[0]}" "DDNS_PASSWORD=${quoted[1]}" "DDNS_DOMAIN=${quoted[2]}" \
      'DDNS_INTERVAL="5"' >"$path"
  else
    printf '%s\n' "DDNS_LOGIN=${quoted[0]}" "DDNS_DOMAIN=${quoted[2]}" 'DDNS_INTERVAL="5"' >"$path"
    password=$(password_path "$path")
    printf '%s\n' "$2" >"$password"
    chmod 0600 "$password"
  fi
  chmod 0600 "$path"
  expect_account "$name" "$@"
}
# password_path ACCOUNT_FILE: the password file beside it: password beside
# account, NAME.password beside NAME.conf.
password_path() {
  case $1 in
    */account) echo "${1%/account}/password" ;;
    *.conf) echo "${1%.conf}.password" ;;
    *) fail "$1 is not an account file's name" ;;
  esac
}

# banner WEB_ADDRESS VERSION: what ddns-client -V prints, for a build with
# the service's web address WEB_ADDRESS, of VERSION.
banner() { printf "Klient dynamicznego dns'u - %s\nWersja %s" "$1" "$2"; }

# trace_line LOGIN DOMAIN [ADDRESS]: the line that -v prints for each update.
trace_line() {
  printf 'wysy\263am: ver_msg=2,login=%s,pass=********,ip=%s,domena=%s,id_msg=1' "$1" "${3:-0.0.0.0}" "$2"
}

datagrams() { find "$lab/out/datagrams" -type f -name '[0-9]*' | sort -V; }
count_datagrams() { datagrams | wc -l; }
forget_datagrams() { rm -f "$lab"/out/datagrams/[0-9]*; }

# each_seen COUNT NAME...: whether every datagram so far is the one of a
# NAME, byte for byte, and each NAME's has come COUNT times. Fails the check
# on a datagram that is none of them, showing its printable bytes.
each_seen() {
  local count=$1 datagram name
  shift
  for datagram in $(datagrams); do
    for name in "$@" ""; do
      [ -n "$name" ] ||
        fail "datagram ${datagram##*/} ($(tr -c '[:print:]' ' ' <"$datagram" | tr -s ' ')) is not the one of any of: $*"
      cmp -s "$datagram" "$lab/expected-$name" && break
    done
  done
  for name in "$@"; do
    [ "$(count_seen "$name")" -ge "$count" ] || return 1
  done
}

# count_seen NAME: how many of the datagrams so far are NAME's.
count_seen() {
  local datagram count=0
  for datagram in $(datagrams); do
    ! cmp -s "$datagram" "$lab/expected-$1" || count=$((count + 1))
  done
  echo "$count"
}

# expect_datagrams COUNT SECONDS NAME...: waits until each NAME's datagram
# has come COUNT times, exactly as expected.
expect_datagrams() {
  local count=$1 seconds=$2
  shift 2
  wait_for "$seconds" each_seen "$count" "$@" ||
    { lab_report; fail "not $count datagrams for each of $* ($(count_datagrams) in all)"; }
  step "$(count_datagrams) datagrams, $count or more for each of $*, as expected"
}

# expect_only COUNT NAME: exactly COUNT datagrams have come, all NAME's.
expect_only() {
  each_seen "$1" "$2" && [ "$(count_datagrams)" -eq "$1" ] ||
    fail "$(count_datagrams) datagrams, not $1 of $2"
}

# A client sends at once and then only every 5 minutes or more: a wait this
# long for a datagram that must not come would see one that does.
quiet_seconds=3

# expect_quiet WHY: no datagram comes for $quiet_seconds (WHY says when).
expect_quiet() {
  local before
  before=$(count_datagrams)
  sleep "$quiet_seconds"
  [ "$(count_datagrams)" -eq "$before" ] ||
    fail "$(($(count_datagrams) - before)) datagrams came $1, where none should"
  step "no datagram in $quiet_seconds s $1"
}

# The lab's web server: busybox's httpd, in the box web, in the receiver's
# network, serving LAB/in/web (seen at /mnt/in/web in the router) on
# 127.0.0.1 at $web_port.
web_port=8080
web_start() {
  mkdir -p "$lab/in/web"
  box_start web --net-of receiver --limit 3600 --keep busybox httpd -f -p "127.0.0.1:$web_port" -h "$lab/in/web"
}
# web_publish DIR PATH...: the web server serves each PATH of DIR, and
# nothing else.
web_publish() {
  local dir=$1
  shift
  # The folder stays: httpd serves the one it started in.
  find "${lab:?}/in/web" -mindepth 1 -delete
  (cd "$dir" && cp -a "$@" "$lab/in/web/")
}

# lab_report: what the check's report says, when it has one.
lab_report() { ! declare -F report >/dev/null || report || true; }

gone() { ! kill -0 "$1" 2>/dev/null; }

# step TEXT...: says what the check does now, in its case's output.
step() { echo "- $*"; }
