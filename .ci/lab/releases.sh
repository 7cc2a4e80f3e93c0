# shellcheck shell=bash
# shellcheck disable=SC2154 # lab.sh, which sources this, sets lab_port
# The lab's releases and clones: the release that a check takes, the
# throwaway keys that sign it, the recipes of the docs run as written, and
# clones of this commit, of the next release and of an earlier one.
# Sourced by lab.sh, never alone.

# in_two_clones DIR COMMAND...: clones the last commit twice, anew, into
# DIR/first/ddns-client and DIR/second/at/another/depth/ddns-client, at
# different paths and depths, and runs COMMAND in each, with the clone's
# path as its last argument. The second starts some seconds after the
# first, so that no time or path of a build can hide in what it makes.
in_two_clones() {
  local dir=$1 clone
  shift
  for clone in "$dir/first/ddns-client" "$dir/second/at/another/depth/ddns-client"; do
    [[ $clone == */first/* ]] || sleep 2
    rm -rf "${clone%/*}" && mkdir -p "${clone%/*}"
    git clone -q "$common_root" "$clone"
    "$@" "$clone"
  done
}

# lab_release_files COMMAND...: COMMAND (scripts/release-files, of
# this checkout or a clone) for the lab's update server, 127.0.0.1 at
# $lab_port, its feeds to be served by the lab's web server (web_start),
# finding OpenWrt's sources where this checkout does.
lab_release_files() {
  DDNS_OPENWRT=$(openwrt_sources) DDNS_UPDATE_HOST=127.0.0.1 DDNS_UPDATE_PORT=$lab_port \
    DDNS_OPENWRT_FEED=http://127.0.0.1:$web_port "$@"
}

# checked_release_files DIR: sets $release_dir to the files that the
# release-files stage kept for this commit (build/release-check), made by
# lab_release_files and signed by throwaway keys, kept beside them in
# $release_dir.keys; when that stage has not run, the ones built into DIR
# so, built now if they are not of this commit.
checked_release_files() {
  local head lock
  head=$(git -C "$common_root" rev-parse HEAD)
  # scripts/release-files builds in the checkout's build/release-files,
  # whatever DIR: the stages beside this one wait for whichever builds.
  mkdir -p "${1%/*}"
  exec {lock}>"$common_root/build/release-files.lock"
  flock "$lock"
  for release_dir in "$common_root/build/release-check" "$1"; do
    if [ "$(cat "$release_dir/REVISION" 2>/dev/null || true)" = "$head" ]; then
      exec {lock}>&-
      return 0
    fi
  done
  rm -rf "$1"
  lab_release_keys "$1.keys"
  DDNS_RELEASE_KEYS=$1.keys logged release-files lab_release_files "$common_root/scripts/release-files" "$1"
  echo "$head" >"$1/REVISION"
  exec {lock}>&-
}

# lab_release_keys DIR: throwaway release keys, made anew into DIR by
# RELEASING.md's own recipe, run as written, with a scratch home folder for
# the ~ that it keeps them in, and usign's source from OpenWrt's sources.
lab_release_keys() {
  local home
  home=$(mktemp -d)
  run_recipe RELEASING.md 'openssl genrsa' "$home" "the release keys"
  rm -rf "$1" && mkdir -p "${1%/*}"
  mv "$home/ddns-release-keys" "$1"
  rm -rf "$home"
}

# run_recipe FILE TEXT HOME WHAT: the sh block of FILE that holds TEXT
# (doc_block), run as written from the checkout's root, with HOME as ~ and
# usign's source from OpenWrt's sources; its output, when it fails, says
# that the recipe for WHAT failed.
run_recipe() {
  local recipe
  recipe=$(doc_block "$1" "$2")
  (cd "$common_root" && HOME=$3 DDNS_USIGN=$(openwrt_sources)/sources/usign.tar.gz \
    bash -euo pipefail -c "$recipe") >"$3.log" 2>&1 ||
    { cat "$3.log" >&2; fail "$1's recipe for $4 failed"; }
  rm -f "$3.log"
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
      "$(date -R -d "@$(commit_time)")"
    cat "$changelog"
  } >"$changelog.new"
  mv "$changelog.new" "$changelog"
}

# newer_clone DIR: the next release's source, 1.11.1 for 1.11, in a clone
# of the last commit at DIR/ddns-client, with its changelog entry, for the
# machine's own CPU and architectures alone, committed. Sets
# $newer_version.
newer_clone() {
  local clone=$1/ddns-client
  rm -rf "$clone" && mkdir -p "$1"
  git clone -q "$common_root" "$clone"
  sed -i 's/^project(ddns-client VERSION [0-9.]*/&.1/' "$clone/CMakeLists.txt"
  newer_version=$(project_version "$clone")
  changelog_entry "$clone" "$newer_version"
  machine_only "$clone" "$newer_version"
}
# machine_only CLONE MESSAGE: CLONE's release for the machine's own CPU and
# architectures alone, committed with MESSAGE.
machine_only() {
  only_lines "$(machine_cpu)" "$1/scripts/device-cpus"
  only_lines "$(machine_openwrt_arch)" "$1/scripts/openwrt-archs"
  only_lines "$(dpkg --print-architecture)" "$1/scripts/debian-archs"
  git -C "$1" -c user.name=check -c user.email=check@ddns-client.invalid commit -qam "$2"
}
# previous_clone DIR VERSION: the source of the earlier release VERSION, an
# entry of the changelog, in a clone at DIR/ddns-client: the last commit
# whose version was VERSION, the parent of the commit that left it. VERSION
# is $previous_version after it.
previous_clone() {
  local clone=$1/ddns-client leaving
  previous_version=$2
  dpkg-parsechangelog -l "$common_root/debian/changelog" --format rfc822 --all | sed -n 's/^Version: //p' |
    grep -qxF "$previous_version" ||
    fail "the changelog has no release $previous_version"
  leaving=$(git -C "$common_root" log -1 --format=%H -S "project(ddns-client VERSION $previous_version " -- CMakeLists.txt)
  [ -n "$leaving" ] || fail "no commit leaves version $previous_version"
  rm -rf "$clone" && mkdir -p "$1"
  git clone -q "$common_root" "$clone"
  git -C "$clone" checkout -q "$leaving^"
  [ "$(project_version "$clone")" = "$previous_version" ] || fail "the previous release's clone is not $previous_version"
}
# only_lines FIRST FILE: FILE, a list, with only its line whose first word is FIRST.
only_lines() { awk -v keep="$1" '/^#/ || $1 == keep' "$2" >"$2.only" && mv "$2.only" "$2"; }

# release_once DIR MADE KEYS CLONE...: a release, whose source CLONE...
# puts in DIR/ddns-client, made by lab_release_files into DIR/out and signed
# with the keys in the folder KEYS when given; made again only when MADE,
# what it is made of, is not what DIR/MADE says.
release_once() {
  local dir=$1 made=$2 keys=$3 lock
  shift 3
  mkdir -p "$dir"
  exec {lock}>"$dir.lock"
  flock "$lock"
  if [ "$(cat "$dir/MADE" 2>/dev/null || true)" != "$made" ]; then
    rm -f "$dir/MADE"
    "$@"
    box_logs=$dir DDNS_RELEASE_KEYS=$keys logged "${dir##*/}" lab_release_files "$dir/ddns-client/scripts/release-files" \
      "$dir/out"
    echo "$made" >"$dir/MADE"
  fi
  exec {lock}>&-
}
keys_sum() { cat "${1:-/dev/null}"/* 2>/dev/null | sha256sum; }

# newer_release DIR [KEYS]: the next release (newer_clone) in DIR/out, made
# once for this commit and these keys (release_once). Sets $newer_version.
newer_release() {
  release_once "$1" "$(git -C "$common_root" rev-parse HEAD) $(keys_sum "${2-}")" "${2-}" newer_clone "$1"
  newer_version=$(project_version "$1/ddns-client")
}
# previous_release DIR VERSION [KEYS]: the earlier release VERSION, for
# this machine alone, in DIR/out, made once for these keys (release_once).
previous_release() {
  release_once "$1" "$2 $(keys_sum "${3-}")" "${3-}" previous_machine_clone "$1" "$2"
}
previous_machine_clone() {
  previous_clone "$1" "$2"
  machine_only "$1/ddns-client" "$2, for this machine alone"
}
