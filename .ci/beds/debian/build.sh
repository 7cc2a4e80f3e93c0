# shellcheck shell=bash
# shellcheck disable=SC2154 # lab.sh sets common_root, the check scratch
# Builds the Debian package with the tools of a given Debian release: on the
# machine when it runs that release, and otherwise in a tree of it
# (.ci/beds/debian/tree RELEASE build). Sourced by the package checks, after
# lab.sh; $scratch is the check's scratch folder.
#
#   release_tools RELEASE     from now on, in_release and build_package use
#                             RELEASE's tools
#   in_release DIR COMMAND... COMMAND in DIR, with those tools, and the
#                             environment's SOURCE_DATE_EPOCH,
#                             DDNS_UPDATE_HOST and DDNS_UPDATE_PORT
#   build_package CLONE       the package of CLONE; the .deb is left beside
#                             it, the build's output in CLONE.log
#   keep_package DEB          DEB, of this commit, kept for the other
#                             checks of the same release
#   commit_package            sets $package to this commit's .deb for the
#                             release: the one a check kept, or one built
#                             now from a clone in $scratch, and kept
#
# It sets SOURCE_DATE_EPOCH to the last commit's time, and the update host
# to ddns-package.test, port 47718.
#
# A release's build tree is never written: each command runs on a
# throwaway overlay of it, with the scratch folder bound at its own path,
# so DIR must be in it. Its output comes through as it is (--pipe), with no
# terminal between to add carriage returns.

# The package is dated by the last commit, whenever it is built, and made
# for the update host that the booted Debian's name server answers for
# (.ci/beds/debian/driver.sh), as a packager gives one.
SOURCE_DATE_EPOCH=$(commit_time)
export SOURCE_DATE_EPOCH
export DDNS_UPDATE_HOST=ddns-package.test DDNS_UPDATE_PORT=47718

release_tools() {
  export build_release=$1 build_tree
  build_tree=""
  [ "$build_release" = "$(machine_release)" ] ||
    build_tree=$("$common_root/.ci/beds/debian/tree" "$build_release" build)
}

in_release() {
  local dir=$1 name settings=()
  shift
  if [ -z "$build_tree" ]; then
    (cd "$dir" && "$@")
    return
  fi
  for name in SOURCE_DATE_EPOCH DDNS_UPDATE_HOST DDNS_UPDATE_PORT; do
    [ -z "${!name+set}" ] || settings+=("--setenv=$name=${!name}")
  done
  systemd-nspawn --register=no --keep-unit --quiet --pipe --volatile=overlay -D "$build_tree" \
    --private-network --resolv-conf=off --timezone=off --bind="$scratch" --chdir="$dir" \
    "${settings[@]}" "$@"
}

build_package() {
  in_release "$1" dpkg-buildpackage -b -uc -us >"$1.log" 2>&1 ||
    { cat "$1.log" >&2; fail "the package did not build in $1 for Debian $build_release"; }
}

# kept_packages: where the package of this commit for the release is kept,
# with the commit in REVISION.
kept_packages() { echo "$common_root/build/packages/$build_release"; }

keep_package() {
  local kept
  kept=$(kept_packages)
  rm -rf "$kept" && mkdir -p "$kept"
  cp "$1" "$kept/"
  git -C "$common_root" rev-parse HEAD >"$kept/REVISION"
}

commit_package() {
  local kept debs lock
  kept=$(kept_packages)
  mkdir -p "${kept%/*}"
  exec {lock}>"$kept.lock"
  flock "$lock"
  if [ "$(cat "$kept/REVISION" 2>/dev/null || true)" != "$(git -C "$common_root" rev-parse HEAD)" ]; then
    rm -rf "$scratch/ddns-client" && mkdir -p "$scratch"
    git clone -q "$common_root" "$scratch/ddns-client"
    build_package "$scratch/ddns-client"
    debs=("$scratch"/ddns-client_*.deb)
    [ ${#debs[@]} -eq 1 ] || fail "expected one package, found: ${debs[*]}"
    keep_package "${debs[0]}"
  fi
  exec {lock}>&-
  package=$(echo "$kept"/ddns-client_*.deb)
  [ -f "$package" ] || fail "no package kept in $kept"
}
