#!/usr/bin/env bats
# The release build installed into a scratch root, for the default prefix
# /usr/local, as "cmake --install" does it: the binary runs, the manual page
# is clean, renders and names the installed paths, and the systemd units
# verify as installed. And scripts/try, as the README gives it.

setup_file() {
  build_client "$common_root/build/release" release -DCMAKE_INSTALL_PREFIX=/usr/local
  rm -rf "$root"
  DESTDIR="$root" cmake --install "$common_root/build/release" >/dev/null
}

teardown() { lab_teardown; }
teardown_file() { lab_teardown_file; }

# shellcheck source=.ci/lab/lab.sh
. "$BATS_TEST_DIRNAME/../lab/lab.sh"
root=$common_root/build/install-check
cache=$common_root/build/release/CMakeCache.txt
page=$root/usr/local/share/man/man1/ddns-client.1

@test "every file is installed under /usr/local" {
  local file
  for file in bin/ddns-client share/man/man1/ddns-client.1 share/doc/ddns-client/README.md \
    share/doc/ddns-client/examples/account.example "${ddns_units[@]/#/lib/systemd/system/}"; do
    [ -f "$root/usr/local/$file" ] || fail "$file not installed"
  done
}

@test "the installed program prints its version banner, with status 1" {
  local version web_address out status=0
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache")
  web_address=$(sed -n 's/^SERVICE_WEB_ADDRESS:STRING=//p' "$cache")
  out=$("$root/usr/local/bin/ddns-client" -V) || status=$?
  [ "$status" -eq 1 ] && [ "$out" = "$(banner "$web_address" "$version")" ] ||
    fail "-V gave status $status and: $out"
}

@test "the manual page renders without a warning and names this install's paths" {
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
@test "systemd-analyze verify finds nothing to say of the units, as installed" {
  local complaints
  # shellcheck disable=SC2016
  complaints=$(unshare --mount bash -c '
    mount --make-rprivate /
    mount -t overlay overlay -o "lowerdir=$1/usr:/usr" /usr
    MANPATH=/usr/local/share/man systemd-analyze verify /usr/local/lib/systemd/system/*
  ' - "$root" 2>&1) || true
  [ -z "$complaints" ] || fail "systemd-analyze verify says: $complaints"
}

# The README's lines that remove a source install, run on this one: the
# paths under /usr/local are the scratch root's, and the accounts and
# systemd are not this machine's to touch.
@test "the README's removal of a source install leaves none of its files, and none of the folders that only it made" {
  local lines left
  lines=$(readme_block 'install_manifest.txt' | grep -v -e '^rm -r /etc/ddns-client$' -e '^systemctl daemon-reload$' |
    sed -e "s| /usr/local/| $root/usr/local/|g" \
      -e "s|^xargs rm -f < build/release/install_manifest.txt$|sed 's:^:$root:' build/release/install_manifest.txt \| xargs rm -f|")
  # Not one path of this machine's own.
  [[ $(sed "s|$root/usr/local/||g" <<<"$lines") != */usr/local/* && $lines == *"sed 's:^:$root:'"* &&
    $lines != */etc/* && $lines != *systemctl* ]] || fail "the removal holds other lines than these: $lines"
  (cd "$common_root" && bash -e -c "$lines") || fail "the README's removal failed"
  left=$(find "$root" -type f)
  [ -z "$left" ] || fail "the removal left files: $left"
  for dir in share/doc/ddns-client lib/systemd; do
    [ ! -e "$root/usr/local/$dir" ] || fail "the removal left /usr/local/$dir"
  done
}

# scripts/try in a network of its own, where UDP port 7777 of 127.0.0.1 is
# free: all that it says, against the trace line and the datagram that the
# example account's update is.
@test "scripts/try, as the README gives it, shows the example account's trace line and the datagram that came, byte for byte, as the README shows them" {
  local fixtures=$common_root/build/install-check-fixtures expected output
  build_fixtures "$fixtures"
  expected=$(printf '%s\n' 'try: building the client for 127.0.0.1 in build/try' \
    'try: ddns-client -v -u jan -P PASSWORD_FILE -d home.example' \
    "$(trace_line jan home.example | iconv -f ISO-8859-2 -t UTF-8)" 'try: the receiver got 152 bytes:' \
    "$("$fixtures/expected-datagram" jan secret home.example | od -A d -t x1z -v)")
  readme_block scripts/try | grep -qx scripts/try || fail "the README gives no line scripts/try"
  box_start try --net sleep 600
  output=$(cd "$common_root" && box_net_run try scripts/try 2>&1) || fail "scripts/try failed: $output"
  [ "$output" = "$expected" ] || fail "scripts/try said:
$output
where this was due:
$expected"
  # And the README shows it whole, as it comes.
  [ "$(readme_block 'try: the receiver got' text)" = "$expected" ] || fail "the README shows another output of scripts/try:
$(diff <(readme_block 'try: the receiver got' text) <(echo "$expected"))"
}
