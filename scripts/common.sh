# Shell helpers shared by scripts/ and .ci/: sourced, never run. Each script
# that sources it names itself in its messages by its own file name.

common_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# fail TEXT...: says what went wrong, on standard error, and ends the script.
fail() {
  echo "${0##*/}: $*" >&2
  exit 1
}

# at_exit COMMAND: runs COMMAND when the script ends, however it ends, after
# the commands registered before it have run. An interrupt ends the script
# too, so that they run then as well.
at_exit_commands=()
at_exit() {
  at_exit_commands=("$1" "${at_exit_commands[@]}")
  trap 'for at_exit_command in "${at_exit_commands[@]}"; do eval "$at_exit_command"; done' EXIT
  trap 'exit 143' INT TERM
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

# The systemd units that every install has, under its unit directory.
ddns_units=(ddns-client.service ddns-client.timer ddns-client-background.service
  ddns-client@.service ddns-client@.timer ddns-client-background@.service)

# device_cpus: the lines of scripts/device-cpus, without comments.
device_cpus() {
  grep -v '^#' "$common_root/scripts/device-cpus" | grep .
}
