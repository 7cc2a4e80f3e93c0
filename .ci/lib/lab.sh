# shellcheck shell=bash
# The lab's words, shared by the checks of .ci/: sourced, never run. It
# brings scripts/lib/common.sh and the boxes (box.sh), the one way to start
# a system under test.
#
# Each check keeps its lab in a folder, $lab: the fixtures
# (tests/fixtures) in LAB/in, the datagrams that the receiver took in
# LAB/out/datagrams, one file each, and LAB/expected-NAME, the datagram
# that the account NAME must give. A check that waits for datagrams defines
# report, which says what went on when a wait fails.

# shellcheck source=scripts/lib/common.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/common.sh"
# shellcheck source=.ci/lib/box.sh
. "$(dirname "${BASH_SOURCE[0]}")/box.sh"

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

# readme_block TEXT: the README's sh block that holds TEXT, as a user copies
# it; fails when no block holds it.
readme_block() {
  local block
  block=$(awk -v text="$1" '/^```sh$/ { block = ""; on = 1; next }
    /^```$/ { if (on && index(block, text)) print block; on = 0; next }
    on { block = block $0 "\n" }' "$common_root/README.md")
  [ -n "$block" ] || fail "no block of the README holds $1"
  printf '%s\n' "$block"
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

# checked_release_files DIR: sets $release_dir to the files that the
# release-files stage kept for this commit (build/release-check), for the
# update server 127.0.0.1, port 7777, and signed by a throwaway key; when
# that stage has not run, builds them into DIR so.
checked_release_files() {
  release_dir=$common_root/build/release-check
  [ "$(cat "$release_dir/REVISION" 2>/dev/null || true)" = "$(git -C "$common_root" rev-parse HEAD)" ] &&
    return 0
  release_dir=$1
  lab_release_keys "$1.keys"
  DDNS_RELEASE_KEYS=$1.keys DDNS_UPDATE_HOST=127.0.0.1 DDNS_UPDATE_PORT=7777 \
    "$common_root/scripts/release-files" "$release_dir" >/dev/null
}

# lab_release_keys DIR: throwaway release keys, made anew, in DIR as
# DDNS_RELEASE_KEYS holds them: an Ed25519 OpenPGP key that signs, as
# openpgp.key; usign's key, as usign.key; an RSA key, as apk.rsa.
lab_release_keys() {
  local home
  home=$(mktemp -d)
  rm -rf "$1" && mkdir -p "$1"
  GNUPGHOME=$home gpg --batch --quiet --passphrase '' --quick-gen-key \
    "ddns-client throwaway <throwaway@ddns-client.invalid>" ed25519 sign never 2>/dev/null
  GNUPGHOME=$home gpg --batch --armor --export-secret-keys >"$1/openpgp.key"
  gpgconf --homedir "$home" --kill all
  "$("$common_root/scripts/usign")" -G -s "$1/usign.key" -p "$home/usign.pub" -c "ddns-client throwaway"
  openssl genrsa -out "$1/apk.rsa" 2048 2>/dev/null
  rm -rf "$home"
}

# machine_openwrt_arch: the first OpenWrt architecture that the machine's
# own CPU serves.
machine_openwrt_arch() {
  openwrt_archs | awk -v cpu="$(machine_cpu)" '$2 == cpu { print $1; exit }'
}

# changelog_entry CLONE VERSION: a debian/changelog entry for VERSION on top
# of CLONE's, dated by the last commit, as a packager adds one.
changelog_entry() {
  local changelog=$1/debian/changelog
  {
    printf 'ddns-client (%s) unstable; urgency=medium\n\n  * A newer build, for the upgrade checks.\n\n' "$2"
    printf ' -- %s  %s\n\n' "$(sed -n 's/^Maintainer: //p' "$1/debian/control")" \
      "$(date -R -d "@$(git -C "$common_root" log -1 --format=%ct)")"
    cat "$changelog"
  } >"$changelog.new"
  mv "$changelog.new" "$changelog"
}

# newer_release DIR [KEYS]: the next release, 1.11.1 for 1.11, made from a
# clone of the last commit in DIR, into DIR/out, for the update server
# 127.0.0.1, port 7777, and signed with the key in the folder KEYS when
# given; for the machine's own CPU and architectures alone. Sets
# $newer_version.
newer_release() {
  local clone=$1/ddns-client
  git clone -q "$common_root" "$clone"
  sed -i 's/^project(ddns-client VERSION [0-9.]*/&.1/' "$clone/CMakeLists.txt"
  newer_version=$(project_version "$clone")
  changelog_entry "$clone" "$newer_version"
  only() { awk -v keep="$1" '/^#/ || $1 == keep' "$2" >"$2.only" && mv "$2.only" "$2"; }
  only "$(machine_cpu)" "$clone/scripts/device-cpus"
  only "$(machine_openwrt_arch)" "$clone/scripts/openwrt-archs"
  only "$(dpkg --print-architecture)" "$clone/scripts/debian-archs"
  git -C "$clone" -c user.name=check -c user.email=check@ddns-client.invalid commit -qam "$newer_version"
  # The clone finds OpenWrt's sources (usign, apk-tools) where this
  # checkout does.
  (DDNS_OPENWRT=$(openwrt_sources) DDNS_RELEASE_KEYS=${2-} DDNS_UPDATE_HOST=127.0.0.1 DDNS_UPDATE_PORT=7777 \
    "$clone/scripts/release-files" "$1/out") >"$1/release-files.log" 2>&1 ||
    { cat "$1/release-files.log" >&2; fail "the newer release did not build"; }
}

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

lab=""

# lab_start DIR PORT: the lab in DIR, with the fixtures built, and the
# receiver, the one that every check runs: in a box of its own whose
# network, loopback alone, every system under test joins (box_start
# --net-of receiver), taking the datagrams for 127.0.0.1:PORT.
lab_start() {
  lab=$1 box_logs=$1
  mkdir -p "$lab/out/datagrams"
  build_fixtures "$lab/in"
  receiver_start "$2"
}

# receiver_start PORT [NETWORK]: the receiver again, in a network of its
# own, or in the network namespace at the path NETWORK, for a system that
# makes its network itself (a pod). Each new receiver starts with no
# datagram.
receiver_start() {
  local network=(--net)
  [ $# -lt 2 ] || network=(--net-path "$2")
  box_stop receiver
  forget_datagrams
  box_start receiver "${network[@]}" --stop KILL "$lab/in/receiver" "$1" "$lab/out/datagrams"
  # Listening once its network shows the port, as the kernel writes it.
  listens() { grep -q "^ *[0-9]*: [0-9A-F]*:$(printf '%04X' "$1") " "/proc/$(box_pid receiver)/net/udp"; }
  wait_for 5 listens "$1" || fail "the receiver does not listen on port $1"
}

# expect_account NAME LOGIN PASSWORD DOMAIN [ADDRESS]: NAME's datagram is
# the one of that account.
expect_account() {
  local name=$1
  shift
  "$lab/in/expected-datagram" "$@" >"$lab/expected-$name"
}

# account_file PATH NAME LOGIN PASSWORD DOMAIN: an account file at PATH,
# with DDNS_INTERVAL 5, mode 0600, in the quoting rule that the units and sh
# read alike: each value in double quotes, with a backslash before each
# backslash, double quote, dollar and backquote. NAME's datagram is the one
# of that account.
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
  expect_account "$name" "$@"
}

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
  step "$(count_datagrams) datagrams, $count or more for each of $*, as expected"
}

# expect_only COUNT NAME: exactly COUNT datagrams have come, all NAME's.
expect_only() {
  each_seen "$1" "$2" && [ "$(count_datagrams)" -eq "$1" ] ||
    fail "$(count_datagrams) datagrams, not $1 of $2"
}

gone() { ! kill -0 "$1" 2>/dev/null; }

# step TEXT...: says what the check does now, in its own name.
step() { echo "${0##*/}: $*"; }
