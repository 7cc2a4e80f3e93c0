# shellcheck shell=bash
# The project's version and time, and the one way that a script builds the
# client. Sourced, never run.
# shellcheck source=scripts/lib/script.sh
. "${BASH_SOURCE[0]%/*}/script.sh"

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

# oci_platform_jq: a jq function, "platform", that names the platform of
# an entry of an OCI index as docker and podman name it:
# OS/ARCHITECTURE[/VARIANT]. Put it before a jq program that uses it.
# shellcheck disable=SC2016,SC2034 # jq's own words; for the scripts that source this
oci_platform_jq='def platform: .platform | "\(.os)/\(.architecture)\(if .variant then "/" + .variant else "" end)";'
