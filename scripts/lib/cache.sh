# shellcheck shell=bash
# The cache that the lab and the release keep outside any checkout, for what
# is slow to make and the same for every clone: musl built from source, the
# feeds' tools, the Debian trees, OpenWrt's tools. DDNS_CACHE moves it; by
# default /var/cache/ddns-client, or ~/.cache/ddns-client for a user who
# cannot write there. Sourced, never run.
# shellcheck source=scripts/lib/script.sh
. "${BASH_SOURCE[0]%/*}/script.sh"

# cache_dir: the cache's folder, made when it is not there.
cache_dir() {
  local cache=${DDNS_CACHE:-/var/cache/ddns-client}
  { mkdir -p "$cache" 2>/dev/null && [ -w "$cache" ]; } ||
    cache=${XDG_CACHE_HOME:-$HOME/.cache}/ddns-client
  mkdir -p "$cache"
  echo "$cache"
}

# cache_build NAME KEY BUILD [ARG...]: prints the path of the cache entry
# NAME-KEY, made once per machine by BUILD, a function called as BUILD WORK
# PREFIX ARG..., with an empty scratch folder and the entry's folder to
# fill; KEY changes with whatever the entry is made from. BUILD's output is
# kept in a log, shown when it fails. An entry counts only once it is
# marked whole, so one that a build left half made, or that was
# interrupted, is made again.
#
# The entry is built under its lock, which a stage that runs beside, or
# another run, waits for; then the entry is whole, or built again.
cache_build() {
  local name=$1 build=$3 entry work lock status=0
  entry=$(cache_dir)/$1-$2
  shift 3
  [ -f "$entry.complete" ] && echo "$entry" && return 0
  exec {lock}>"$entry.lock"
  flock "$lock"
  if [ ! -f "$entry.complete" ]; then
    echo "${0##*/}: building $name into $entry, once" >&2
    rm -rf "$entry"
    work=$entry.build
    rm -rf "$work" && mkdir -p "$work" "$entry"
    # In the background, and waited for: a function called where its status
    # is tested (BUILD || ...) runs with set -e off, and would go on past a
    # step that failed.
    "$build" "$work" "$entry" "$@" {lock}>&- >"$work.log" 2>&1 </dev/null &
    wait $! || status=$?
    [ "$status" -eq 0 ] || { tail -30 "$work.log" >&2; fail "$name did not build; its log is $work.log"; }
    rm -rf "$work" "$work.log"
    touch "$entry.complete"
  fi
  exec {lock}>&-
  echo "$entry"
}

# tool_from_source NAME SOURCE BUILD: prints the cache entry where NAME is
# installed, built from SOURCE (a tar.gz with one top folder) once per
# machine, and again when SOURCE or the calling script changes. BUILD is a
# function, called as BUILD SRC PREFIX, with the unpacked source and the
# prefix to install into.
tool_from_source() {
  cache_build "$1" "$(cat "$2" "$0" | sha256sum | cut -c1-12)" tool_unpack_build "$2" "$3"
}
# tool_unpack_build WORK PREFIX SOURCE BUILD: cache_build's BUILD for
# tool_from_source.
tool_unpack_build() {
  mkdir -p "$1/src"
  tar -xzf "$3" -C "$1/src" --strip-components=1
  "$4" "$1/src" "$2"
}
