# shellcheck shell=bash
# OpenWrt's own sources, which the release builds its feed tools from and
# the lab its router. Sourced, never run.
# shellcheck source=scripts/lib/cache.sh
. "${BASH_SOURCE[0]%/*}/cache.sh"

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

# openwrt_unpack WORK NAME: NAME's archive of OpenWrt's sources unpacked in
# WORK; prints the folder of its sources.
openwrt_unpack() {
  mkdir -p "$1/$2"
  tar -xzf "$(openwrt_sources)/sources/$2.tar.gz" -C "$1/$2"
  echo "$1/$2/$2"
}
