#!/usr/bin/env bats
# The release build installed into a scratch root, for the default prefix
# /usr/local, as "cmake --install" does it: the binary runs, the manual page
# is clean, renders and names the installed paths, and the systemd units
# verify as installed.

setup_file() {
  build_client "$common_root/build/release" release -DCMAKE_INSTALL_PREFIX=/usr/local
  rm -rf "$root"
  DESTDIR="$root" cmake --install "$common_root/build/release" >/dev/null
}

# shellcheck source=.ci/lib/lab.sh
. "$BATS_TEST_DIRNAME/../lib/lab.sh"
root=$common_root/build/install-check
cache=$common_root/build/release/CMakeCache.txt
page=$root/usr/local/share/man/man1/ddns-client.1

@test "every file is installed under /usr/local" { lab_case files; }
@test "the installed program prints its version banner, with status 1" { lab_case banner; }
@test "the manual page renders without a warning and names this install's paths" { lab_case manual; }
@test "systemd-analyze verify finds nothing to say of the units, as installed" { lab_case units; }

case_files() {
  local file
  for file in bin/ddns-client share/man/man1/ddns-client.1 share/doc/ddns-client/README.md \
    share/doc/ddns-client/examples/account.example "${ddns_units[@]/#/lib/systemd/system/}"; do
    [ -f "$root/usr/local/$file" ] || fail "$file not installed"
  done
}

case_banner() {
  local version web_address out status=0
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")
  web_address=$(sed -n 's/^SERVICE_WEB_ADDRESS:STRING=//p' "$cache")
  out=$("$root/usr/local/bin/ddns-client" -V) || status=$?
  [ "$status" -eq 1 ] && [ "$out" = "$(printf "Klient dynamicznego dns'u - %s\nWersja %s" "$web_address" "$version")" ] ||
    fail "-V gave status $status and: $out"
}

case_manual() {
  local warnings rendered path version
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")
  warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warns: $warnings"
  rendered=$(MANWIDTH=80 man -l "$page" 2>"$root.man-errors")
  [ ! -s "$root.man-errors" ] || fail "man complains: $(cat "$root.man-errors")"
  for path in 'EXIT STATUS' 'BACKGROUND MODE' "ddns-client $version" /usr/local/bin/ddns-client \
    /usr/local/lib/systemd/system/ddns-client.timer /usr/local/share/doc/ddns-client/examples/account.example; do
    grep -q "$path" <<<"$rendered" || fail "the manual page does not show $path"
  done
}

# The installed tree is laid over the host's /usr in a mount namespace of its
# own, so that verify sees the units where they were installed and the
# binary where they say it is. verify reports a unit's mistakes but may still
# exit 0: any word fails.
case_units() {
  local complaints
  # shellcheck disable=SC2016
  complaints=$(unshare --mount bash -c '
    mount --make-rprivate /
    mount -t overlay overlay -o "lowerdir=$1/usr:/usr" /usr
    MANPATH=/usr/local/share/man systemd-analyze verify /usr/local/lib/systemd/system/*
  ' - "$root" 2>&1) || true
  [ -z "$complaints" ] || fail "systemd-analyze verify says: $complaints"
}
