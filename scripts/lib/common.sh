# shellcheck shell=bash
# Shell helpers of the scripts that users and packagers run, and of the
# lab (.ci/lib/lab.sh) and bench/: sourced, never run.
# Each script that sources it names itself in its messages by its own file
# name.

common_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# fail TEXT...: says what went wrong, on standard error, and ends the script
# (or, in the lab's checks, the case).
fail() {
  if [ -n "${BATS_VERSION-}" ]; then echo "failed: $*" >&2; else echo "${0##*/}: $*" >&2; fi
  exit 1
}

# script_help "$@": a script calls it first, with its own arguments; on -h
# or --help it prints the script's header (script_header) and ends.
script_help() {
  case ${1-} in -h | --help) script_header && exit 0 ;; esac
}
# script_header: the comment under the script's first line.
# script_header [FILE]: the comment at the top of FILE, this script unless
# told, without its first line.
# shellcheck disable=SC2120 # the lint stage names the file
script_header() { awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "${1:-$0}"; }

# set -e reaches into command substitutions too: x=$(a; b) fails when a
# does, not only when b does.
shopt -s inherit_errexit

# A command that fails under set -e ends the script: say which one, and
# where, so that no script ends in silence. Functions and subshells inherit
# the trap. Under bats (the lab's checks), bats keeps its own trap, which
# names the failed command of a case.
if [ -z "${BATS_VERSION-}" ]; then
  set -o errtrace
  trap 'echo "${0##*/}: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
fi

# at_exit COMMAND: runs COMMAND when the script ends, however it ends,
# before the commands registered before it; one that fails does not keep
# the others from running. An interrupt ends the script
# too, so that they run then as well.
at_exit_commands=()
at_exit() {
  at_exit_commands=("$1" "${at_exit_commands[@]}")
  trap run_at_exit EXIT
  trap 'exit 143' INT TERM
}
run_at_exit() {
  local command
  for command in "${at_exit_commands[@]}"; do
    eval "$command" || echo "${0##*/}: at its end, \"$command\" failed" >&2
  done
}

# make_scratch: a scratch directory in $scratch, removed when the script ends.
make_scratch() {
  # shellcheck disable=SC2034 # for the scripts that source this
  scratch=$(mktemp -d)
  at_exit 'rm -rf "$scratch"'
}

# commit_time: the time of the last commit of the checkout this file is in,
# in seconds since the epoch: what every file of a release is dated by.
commit_time() {
  git -C "$common_root" log -1 --format=%ct
}

# project_version [ROOT]: the version that the CMake project of ROOT (by
# default the checkout this file is in) declares.
project_version() {
  sed -n 's/^project(ddns-client VERSION \([0-9.]*\).*/\1/p' "${1:-$common_root}/CMakeLists.txt"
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

# without_compiler_cache: the builds that follow compile every file
# themselves, through no compiler cache that the caller's environment names
# (.ci/run names one): the release's files are proven the same from two
# builds, never from one build and its cache.
without_compiler_cache() { unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER; }

# oci_index_digest ARCHIVE: the digest of the image index in the OCI
# archive ARCHIVE (scripts/oci-image), which a registry keeps and users
# pull by.
oci_index_digest() { tar -xOf "$1" ./index.json | jq -r '.manifests[0].digest'; }

# list_lines FILE: the lines of FILE, a list of the checkout's, without
# comments and blank lines.
list_lines() {
  grep -v '^#' "$common_root/$1" | grep .
}

# device_cpus: the lines of scripts/device-cpus. Read each with
#   read -r name suffix triple libc flags qemu models platforms
device_cpus() { list_lines scripts/device-cpus; }

# machine_cpu: the name of the device CPU that is this machine's own: the
# line of scripts/device-cpus without a cross compiler.
machine_cpu() {
  device_cpus | awk '$3 == "-" { print $1; exit }'
}

# device_suffix NAME: the file suffix of the device CPU NAME.
device_suffix() {
  device_cpus | awk -v name="$1" '$1 == name { print $2 }'
}

# device_tool TRIPLE TOOL: the binutils program TOOL (strip, objdump) for the
# CPU of TRIPLE, - for the machine's own.
device_tool() {
  if [ "$1" = - ]; then echo "$2"; else echo "$1-$2"; fi
}

# The cache that the lab keeps outside any checkout, for what is slow to
# make and the same for every clone: musl built from source, the Debian trees.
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

# cache_build NAME KEY BUILD: sets $cache_path to the cache entry NAME-KEY,
# made once per machine by BUILD, a function called as BUILD WORK PREFIX
# with an empty scratch folder and the entry's folder to fill; KEY changes
# with whatever the entry is made from. BUILD's output is kept in a log,
# shown when it fails; a failed or interrupted build leaves no entry.
#
# The entry is built under its lock, which a stage that runs beside, or
# another run, waits for; then the entry is whole, or built again.
cache_build() {
  local name=$1 build=$3 work lock
  cache_entry "$name-$2" && return 0
  exec {lock}>"$cache_path.lock"
  flock "$lock"
  if [ -f "$cache_path.complete" ]; then
    exec {lock}>&-
    return 0
  fi
  echo "${0##*/}: building $name into $cache_path, once" >&2
  cache_start
  work=$cache_path.build
  rm -rf "$work" && mkdir -p "$work" "$cache_path"
  # In the background, and waited for: a function called where its status
  # is tested (BUILD || ...) runs with set -e off, and would go on past a
  # step that failed.
  local status=0
  "$build" "$work" "$cache_path" {lock}>&- >"$work.log" 2>&1 &
  wait $! || status=$?
  [ "$status" -eq 0 ] || { tail -30 "$work.log" >&2; fail "$name did not build; its log is $work.log"; }
  rm -rf "$work" "$work.log"
  cache_done
  exec {lock}>&-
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

# openwrt_tool_source VARIABLE ARCHIVE: the tar.gz of a tool that the
# release builds from source: the file that the environment variable
# VARIABLE names, or else ARCHIVE among OpenWrt's sources; empty when there
# is neither.
openwrt_tool_source() {
  local source=${!1-} openwrt
  if [ -z "$source" ]; then
    openwrt=$( (openwrt_sources) 2>/dev/null || true)
    [ -z "$openwrt" ] || source=$openwrt/sources/$2
  fi
  [ -n "$source" ] && [ -f "$source" ] && echo "$source"
  return 0
}

# apk_run PREFIX ARG...: runs the apk of apk-tools installed in PREFIX
# (scripts/apk-tools), with its libraries.
apk_run() { LD_LIBRARY_PATH="$1/lib:$1/lib/$(gcc -print-multiarch)" "$1/bin/apk" "${@:2}"; }

# tool_from_source NAME SOURCE BUILD: sets $cache_path to the cache entry
# where NAME is installed, built from SOURCE (a tar.gz with one top folder)
# once per machine, and again when SOURCE or the calling script changes.
# BUILD is a function, called as BUILD SRC PREFIX, with the unpacked source
# and the prefix to install into (cache_build).
tool_from_source() {
  tool_source=$2 tool_build=$3
  cache_build "$1" "$(cat "$2" "$0" | sha256sum | cut -c1-12)" tool_unpack_build
}
tool_unpack_build() {
  mkdir -p "$1/src"
  tar -xzf "$tool_source" -C "$1/src" --strip-components=1
  "$tool_build" "$1/src" "$2"
}

# openwrt_unpack WORK NAME: NAME's archive of OpenWrt's sources unpacked in
# WORK; prints the folder of its sources.
openwrt_unpack() {
  mkdir -p "$1/$2"
  tar -xzf "$(openwrt_sources)/sources/$2.tar.gz" -C "$1/$2"
  echo "$1/$2/$2"
}

# openwrt_archs: the lines of scripts/openwrt-archs, without comments. Read
# each with
#   read -r arch cpu core targets why
openwrt_archs() { list_lines scripts/openwrt-archs; }

# debian_archs: the lines of scripts/debian-archs. Read each with
#   read -r arch qemu models isa link boards
debian_archs() { list_lines scripts/debian-archs; }

# oci_platform_jq: a jq function, "platform", that names the platform of
# an entry of an OCI index as docker and podman name it:
# OS/ARCHITECTURE[/VARIANT]. Put it before a jq program that uses it.
# shellcheck disable=SC2016,SC2034 # jq's own words; for the scripts that source this
oci_platform_jq='def platform: .platform | "\(.os)/\(.architecture)\(if .variant then "/" + .variant else "" end)";'

# debian_releases: the lines of scripts/debian-releases, oldest first. Read
# each with
#   read -r codename version
debian_releases() { list_lines scripts/debian-releases; }
# machine_release: the codename of this machine's own Debian release.
machine_release() { (. /etc/os-release && echo "$VERSION_CODENAME"); }

# stage_lines: the stages of .ci/stages, each as
# NAME|COMMAND|NEEDS|PROVES|LOAD|AFTER. A stage NAME@release stands for one
# stage for each Debian release, as NAME@CODENAME, whose command has
# DDNS_RELEASE=CODENAME before it; a stage NAME@upgrade, for one for each
# release but the first, upgraded to from the one before it, with
# DDNS_FROM=CODENAME too. In AFTER, OTHER@release becomes OTHER@CODENAME,
# and OTHER@from OTHER@ of the release before.
stage_lines() {
  local name command needs load after proves codename from="" word words
  while IFS='|' read -r name command needs load after proves; do
    [ "$after" != - ] || after=""
    case $name in
      *@release | *@upgrade)
        while read -r codename _; do
          words=""
          for word in $after; do
            case $word in
              *@release) word=${word%@*}@$codename ;;
              *@from) word=${word%@*}@$from ;;
            esac
            words+="${words:+ }$word"
          done
          if [ "${name#*@}" = release ]; then
            echo "${name%@*}@$codename|DDNS_RELEASE=$codename $command|$needs|$proves|$load|$words"
          elif [ -n "$from" ]; then
            echo "${name%@*}@$codename|DDNS_FROM=$from DDNS_RELEASE=$codename $command|$needs|$proves|$load|$words"
          fi
          from=$codename
        done < <(debian_releases)
        from=""
        ;;
      *) echo "$name|$command|$needs|$proves|$load|$after" ;;
    esac
  done < <(list_lines .ci/stages | sed -e 's/ *| */|/g' -e 's/ *$//')
}

# The release keys: DDNS_RELEASE_KEYS names a folder outside the repository
# that holds them (RELEASING.md).
#
# release_key_file NAME: the path of the key NAME in DDNS_RELEASE_KEYS;
# fails when it is not there.
release_key_file() {
  [ -f "$DDNS_RELEASE_KEYS/$1" ] || fail "no $1 in DDNS_RELEASE_KEYS ($DDNS_RELEASE_KEYS); RELEASING.md says how to make it"
  echo "$(cd "$DDNS_RELEASE_KEYS" && pwd)/$1"
}

# release_key_load: imports the key into a keyring of its own, in a scratch
# folder, and sets $release_key to its fingerprint; without
# DDNS_RELEASE_KEYS, sets it empty. Needs make_scratch.
release_key_load() {
  release_key=""
  [ -n "${DDNS_RELEASE_KEYS-}" ] || return 0
  local key listing made
  key=$(release_key_file openpgp.key)
  export GNUPGHOME=$scratch/gnupg
  mkdir -m 0700 "$GNUPGHOME"
  # gpg starts an agent of its own for the keyring; it ends with the script.
  at_exit 'gpgconf --homedir "$GNUPGHOME" --kill all 2>/dev/null || true'
  gpg --batch --quiet --import "$key" 2>/dev/null || fail "gpg cannot import $key"
  listing=$(gpg --batch --with-colons --list-secret-keys)
  release_key=$(awk -F: '$1 == "fpr" { print $10; exit }' <<<"$listing")
  [ -n "$release_key" ] || fail "$key holds no secret key"
  # A signature is dated by the last commit, or by the key's making if that
  # came later: gpg takes no key to sign before it was made.
  made=$(awk -F: '$1 == "sec" { print $6; exit }' <<<"$listing")
  release_time=$(commit_time)
  [ "$made" -le "$release_time" ] || release_time=$made
}

# openwrt_keys_load: sets $usign_key and $apk_key to the secret keys of the
# OpenWrt feeds in DDNS_RELEASE_KEYS: usign.key, usign's Ed25519 key, for
# opkg's Packages, and apk.rsa, an RSA key in PEM, for apk's packages.adb and
# packages; without DDNS_RELEASE_KEYS, sets both empty.
# shellcheck disable=SC2034 # for the scripts that source this
openwrt_keys_load() {
  usign_key="" apk_key=""
  [ -n "${DDNS_RELEASE_KEYS-}" ] || return 0
  usign_key=$(release_key_file usign.key)
  apk_key=$(release_key_file apk.rsa)
}

# release_sign clear|detach FILE OUTPUT: FILE signed with the release key,
# armoured, clear-signed or as a detached signature, dated as
# release_key_load says: the same key and commit give the same bytes, since
# an Ed25519 or RSA signature is deterministic.
release_sign() {
  local how=--clearsign
  [ "$1" = clear ] || how=--detach-sign
  rm -f "$3"
  gpg --batch --quiet --armor --local-user "$release_key" --digest-algo SHA512 \
    --faked-system-time "$release_time!" "$how" --output "$3" "$2" 2>/dev/null ||
    fail "gpg could not sign $2"
}

# device_settings NAME: the settings of cmake --preset static that build
# the device CPU NAME's file, a line each.
device_settings() {
  device_cpus | awk -v name="$1" '$1 == name {
    if ($3 != "-") print "-DDDNS_STATIC_TRIPLE=" $3
    print "-DDDNS_STATIC_MUSL=" ($4 == "source" ? "source" : "package")
    flags = $5; gsub(",", " ", flags)
    print "-DDDNS_STATIC_CPU_FLAGS=" (flags == "-" ? "" : flags)
  }'
}
