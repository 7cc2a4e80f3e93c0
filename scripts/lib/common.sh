# shellcheck shell=bash
# Shell helpers shared by scripts/, .ci/ and bench/: sourced, never run.
# Each script that sources it names itself in its messages by its own file
# name.

common_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# fail TEXT...: says what went wrong, on standard error, and ends the script.
fail() {
  echo "${0##*/}: $*" >&2
  exit 1
}

# A command that fails under set -e ends the script: say which one, and
# where, so that no script ends in silence. Functions and subshells inherit
# the trap.
set -o errtrace
trap 'echo "${0##*/}: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR

# at_exit COMMAND: runs COMMAND when the script ends, however it ends, after
# the commands registered before it have run. An interrupt ends the script
# too, so that they run then as well.
at_exit_commands=()
at_exit() {
  at_exit_commands=("$1" "${at_exit_commands[@]}")
  trap run_at_exit EXIT
  trap 'exit 143' INT TERM
}
run_at_exit() {
  local command
  for command in "${at_exit_commands[@]}"; do eval "$command"; done
}

# make_scratch: a scratch directory in $scratch, removed when the script ends.
make_scratch() {
  scratch=$(mktemp -d)
  at_exit 'rm -rf "$scratch"'
}

# project_version [ROOT]: the version that the CMake project of ROOT (by
# default the checkout this file is in) declares.
project_version() {
  sed -n 's/^project(ddns-client VERSION \([0-9.]*\).*/\1/p' "${1:-$common_root}/CMakeLists.txt"
}

# in_two_clones COMMAND...: clones the last commit twice, into $first and
# $second, at different paths and depths under $scratch, and runs COMMAND in
# each, with the clone's path as its last argument. The second starts some
# seconds after the first, so that no time or path of a build can hide in
# what it makes.
in_two_clones() {
  first=$scratch/first/ddns-client
  second=$scratch/second/at/another/depth/ddns-client
  local clone
  for clone in "$first" "$second"; do
    mkdir -p "${clone%/*}"
    git clone -q "$common_root" "$clone"
    "$@" "$clone"
    [ "$clone" = "$second" ] || sleep 2
  done
}

# wait_for SECONDS COMMAND...: until COMMAND succeeds; its status at the end.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  while [ "$SECONDS" -lt "$deadline" ]; do
    "$@" && return 0
    sleep 0.2
  done
  "$@"
}

# build_client DIR PRESET [CMAKE_OPTION...]: configures DIR from PRESET with
# the options, and builds the client there, as DIR/ddns-client. The one way
# that a script builds the program.
build_client() {
  local dir=$1 preset=$2
  shift 2
  cmake -S "$common_root" --preset "$preset" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" --target ddns-client >/dev/null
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
# shellcheck disable=SC2034 # for the scripts that source this
ddns_units=(ddns-client.service ddns-client.timer ddns-client-background.service
  ddns-client@.service ddns-client@.timer ddns-client-background@.service)

# device_cpus: the lines of scripts/device-cpus, without comments. Read each
# with
#   read -r name suffix triple libc qemu models platforms
device_cpus() {
  grep -v '^#' "$common_root/scripts/device-cpus" | grep .
}

# device_suffix NAME: the file suffix of the device CPU NAME.
device_suffix() {
  device_cpus | awk -v name="$1" '$1 == name { print $2 }'
}

# checked_release_files DIR: sets $release_dir to the files that the
# release-files stage kept for this commit (build/release-check), for the
# update server 127.0.0.1, port 7777; when that stage has not run, builds
# them into DIR so.
checked_release_files() {
  release_dir=$common_root/build/release-check
  [ "$(cat "$release_dir/REVISION" 2>/dev/null || true)" = "$(git -C "$common_root" rev-parse HEAD)" ] &&
    return 0
  release_dir=$1
  UPDATE_HOST=127.0.0.1 UPDATE_PORT=7777 "$common_root/scripts/release-files" "$release_dir" >/dev/null
}

# device_tool TRIPLE TOOL: the binutils program TOOL (strip, objdump) for the
# CPU of TRIPLE, - for the machine's own.
device_tool() {
  if [ "$1" = - ]; then echo "$2"; else echo "$1-$2"; fi
}

# device_build_dir NAME: where a device CPU's static build and its test
# clients are, under build/.
device_build_dir() { echo "$common_root/build/static-$1"; }

# The cache that the lab keeps outside any checkout, for what is slow to
# make and the same for every clone: soft-float musl, the Debian tree.
# DDNS_CACHE moves it; by default /var/cache/ddns-client, or
# ~/.cache/ddns-client for a user who cannot write there.
#
# cache_entry NAME: the path of the entry NAME, in $cache_path, and whether
# it is whole: an entry counts only once cache_done has marked it, so one
# that a build left half made is made again.
cache_entry() {
  local cache=${DDNS_CACHE:-/var/cache/ddns-client}
  { mkdir -p "$cache" 2>/dev/null && [ -w "$cache" ]; } ||
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/ddns-client
  mkdir -p "$cache"
  cache_path=$cache/$1
  [ -f "$cache_path.complete" ]
}
# cache_start: clears the entry of the last cache_entry, to make it anew.
cache_start() {
  rm -rf "$cache_path" "$cache_path.complete"
}
# cache_done: marks the entry of the last cache_entry as whole.
cache_done() {
  touch "$cache_path.complete"
}

# debian_mirror: the archive that this machine's own packages come from,
# from its apt sources, in either format.
debian_mirror() {
  local mirror
  mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" { print $2 }' /etc/apt/sources.list 2>/dev/null || true)
  mirror=${mirror%%$'\n'*}
  echo "${mirror:-http://deb.debian.org/debian}"
}

# openwrt_sources: the folder of OpenWrt's own pieces that the openwrt
# stage builds and runs (sources/ and files/): DDNS_OPENWRT, or else
# shared/openwrt beside the checkout, or beside the repository that the
# checkout was cloned from, as CI's clean clone is.
openwrt_sources() {
  local dir origin candidates=()
  if [ -n "${DDNS_OPENWRT-}" ]; then
    candidates=("$DDNS_OPENWRT")
  else
    candidates=("$common_root/../shared/openwrt")
    origin=$(git -C "$common_root" config --get remote.origin.url 2>/dev/null || true)
    [ -z "$origin" ] || [ ! -d "$origin" ] || candidates+=("$origin/../shared/openwrt")
  fi
  for dir in "${candidates[@]}"; do
    [ -d "$dir/sources" ] && [ -d "$dir/files" ] && { (cd "$dir" && pwd); return 0; }
  done
  fail "no OpenWrt sources in ${candidates[*]}; set DDNS_OPENWRT to the folder that holds sources/ and files/"
}

# openwrt_archs: the lines of scripts/openwrt-archs, without comments. Read
# each with
#   read -r arch cpu why
openwrt_archs() {
  grep -v '^#' "$common_root/scripts/openwrt-archs" | grep .
}

# What a receiver took (tests/fixtures/receiver.c), for the checks that
# run one: it keeps each datagram as LAB/out/datagrams/N, and
# LAB/expected-NAME is the datagram that NAME must give. The fixtures
# (build_fixtures) are in LAB/in. A check sets $lab and defines report,
# which says what went on when a wait fails.
lab=""

# lab_receiver NAMESPACE PORT: a network namespace NAMESPACE with loopback
# alone, and in it a receiver on 127.0.0.1:PORT. Both end with the script.
lab_receiver() {
  lab_namespace=$1
  ip netns add "$lab_namespace"
  at_exit 'ip netns delete "$lab_namespace" 2>/dev/null || true'
  ip -n "$lab_namespace" link set lo up
  mkdir -p "$lab/out/datagrams"
  nsenter --net="/run/netns/$lab_namespace" "$lab/in/receiver" "$2" "$lab/out/datagrams" &
  lab_receiver_pid=$!
  at_exit stop_lab_receiver
}
stop_lab_receiver() {
  kill "$lab_receiver_pid" 2>/dev/null || true
  wait "$lab_receiver_pid" 2>/dev/null || true
}

# account_file PATH NAME LOGIN PASSWORD DOMAIN: an account file at PATH,
# with DDNS_INTERVAL 5, mode 0600, in the quoting rule that the units and sh
# read alike: each value in double quotes, with a backslash before each
# backslash, double quote, dollar and backquote. NAME's expected datagram
# goes into LAB/expected-NAME.
account_file() {
  local path=$1 name=$2 value quoted=()
  shift 2
  for value in "$@"; do
    value=${value//\\/\\\\}
    value=${value//\"/\\\"}
    value=${value//\$/\\\$}
    value=${value//\`/\\\`}
    quoted+=("\"$value\"")
  done
  printf '%s\n' "DDNS_LOGIN=${quoted[0]}" "DDNS_PASSWORD=${quoted[1]}" "DDNS_DOMAIN=${quoted[2]}" \
    'DDNS_INTERVAL="5"' >"$path"
  chmod 0600 "$path"
  "$lab/in/expected-datagram" "$@" >"$lab/expected-$name"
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
  local -A seen=()
  for datagram in $(datagrams); do
    for name in "$@" ""; do
      [ -n "$name" ] ||
        fail "datagram ${datagram##*/} ($(tr -c '[:print:]' ' ' <"$datagram" | tr -s ' ')) is not the one of any of: $*"
      cmp -s "$datagram" "$lab/expected-$name" && break
    done
    seen[$name]=$((${seen[$name]:-0} + 1))
  done
  for name in "$@"; do
    [ "${seen[$name]:-0}" -ge "$count" ] || return 1
  done
}

# expect_datagrams COUNT SECONDS NAME...: waits until each NAME's datagram
# has come COUNT times, exactly as expected.
expect_datagrams() {
  local count=$1 seconds=$2
  shift 2
  wait_for "$seconds" each_seen "$count" "$@" ||
    { report; fail "not $count datagrams for each of $* ($(count_datagrams) in all)"; }
  echo "${0##*/}: $(count_datagrams) datagrams, $count or more for each of $*, as expected"
}
