# shellcheck shell=bash
# What every script of the checkout stands on, those that users and
# publishers run, bench/ and the lab's (.ci/lab/lab.sh): its root, fail,
# its -h, its ends. Sourced, never run. Each script that sources it names
# itself in its messages by its own file name. The other libraries here
# each hold one job, and source this themselves:
#
#   lists.sh  the lists of scripts/ (CPUs, architectures, releases)
#   build.sh  the version, the commit's time, a build of the client
#   cache.sh  the cache of what is slow to make, once per machine
#   openwrt.sh OpenWrt's sources and the tools built from them
#   keys.sh   the release keys, and signing with them


# Each library sources the ones it takes, and a library comes in once.
[ -z "${script_lib_loaded-}" ] || return 0
script_lib_loaded=1

# shellcheck disable=SC2034 # for the scripts that source this
common_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# fail TEXT...: says what went wrong, on standard error, and ends the script
# (or, in the lab's checks, the case).
fail() {
  # A script that a case runs names itself, as anywhere else.
  case ${0##*/} in
    bats-*) echo "failed: $*" >&2 ;;
    *) echo "${0##*/}: $*" >&2 ;;
  esac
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
