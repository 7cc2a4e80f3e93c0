#!/usr/bin/env bats
# The signed apt repository that scripts/release-files writes, on the
# Debian release DDNS_RELEASE booted (.ci/beds/debian/driver.sh; the stages
# apt@CODENAME, one for each line of scripts/debian-releases), by the
# README's words. The repository is the one that the release-files stage
# made for this commit, with that run's throwaway key; when that stage has
# not run, it is built here so.
#
# The lab's web server serves the release over HTTP on loopback, in the
# receiver's network, which the booted Debian joins. There, as the README
# says: the key in /etc/apt/keyrings, the deb822 .sources file, apt update,
# apt install ddns-client and ddns-client -V; then the units enabled and
# sending. A newer release, built from a clone with the same key, is
# published, and apt update && apt upgrade brings it while the units keep
# running and sending. Then apt refuses, each time from empty lists as a
# new machine's: a Packages changed after signing, a Release signed by
# another key, and a repository without signature; and the installed
# client keeps sending.

setup_file() {
  [ "$(id -u)" -eq 0 ] || fail "needs root, for systemd-nspawn"
  export release_dir
  checked_release_files "$common_root/build/apt-check/files"
  [ -f "$release_dir.keys/openpgp.key" ] || fail "no release key in $release_dir.keys"
  rm -rf "$work" && mkdir -p "$work"
  debian_prepare "$work/life" "$lab_port" 127.0.0.1 "$release"
  web_start
  debian_package_stage
  # An isolated machine: the only source is ours.
  rm -f "$stage/etc/apt/sources.list"
  mkdir -p "$stage/etc/apt" && : >"$stage/etc/apt/sources.list"
  publish "$release_dir"
  debian_boot --keep
}
teardown() { lab_teardown; }
teardown_file() { lab_teardown_file; }

# shellcheck source=.ci/lab/lab.sh
. "$BATS_TEST_DIRNAME/../lab/lab.sh"
# shellcheck source=.ci/beds/debian/driver.sh
. "$BATS_TEST_DIRNAME/../beds/debian/driver.sh"
release=${DDNS_RELEASE:-$(machine_release)}
work=$common_root/build/apt-check-$release
newer=$common_root/build/newer-release
version=$(project_version)
report() { debian_report; }

# The README's lines, given the fingerprint of another key than the one
# served: the same but for its last digit.
@test "the README's apt lines with a fingerprint that is not the key's: they stop, nothing trusted or installed" {
  local lines
  lines=$(readme_apt ddns-client.sources "$(another_fingerprint "$(fingerprint ddns-client.asc OpenPGP)")")
  box_run debian env DEBIAN_FRONTEND=noninteractive sh -c "$lines" >"$work/wrong-key.log" 2>&1 || true
  ! box_run debian test -e /etc/apt/keyrings/ddns-client.asc || fail "the lines trusted the key: $(cat "$work/wrong-key.log")"
  ! box_run debian test -e /etc/apt/sources.list.d/ddns-client.sources || fail "the lines added the source"
  [ -z "$(installed 2>/dev/null || true)" ] || fail "the lines installed ddns-client $(installed)"
}

# The .deb, downloaded with the sums, checked and installed, as the
# README says; then purged, for the apt road.
@test "the README's lines for a downloaded .deb: the key, the signed sums and the package checked, then installed" {
  box_run debian env DEBIAN_FRONTEND=noninteractive sh -c "$(readme_apt 'sha256sum -c --ignore-missing SHA256SUMS && apt install')" \
    >"$work/deb.log" 2>&1 || { cat "$work/deb.log" >&2; fail "the README's lines for a downloaded .deb failed"; }
  [ "$(installed 2>/dev/null || true)" = "$version" ] || { cat "$work/deb.log" >&2; fail "they installed no ddns-client $version"; }
  logged purge-deb box_run debian env DEBIAN_FRONTEND=noninteractive apt-get purge -y ddns-client
}

@test "the README's lines: the key, the source, apt update, apt install and ddns-client -V" {
  local lines
  # The README's lines for apt, with the repository at REPO and the key's
  # fingerprint as KEY.
  lines=$(readme_apt ddns-client.sources)
  # ddns-client -V, the last line, ends with status 1, as it always does.
  box_run debian env DEBIAN_FRONTEND=noninteractive sh -c "$lines" >"$work/readme.log" 2>&1 || true
  [ "$(installed 2>/dev/null || true)" = "$version" ] ||
    { cat "$work/readme.log" >&2; fail "the README's apt lines installed no ddns-client $version"; }
  grep -qx "Wersja $version" "$work/readme.log" || fail "ddns-client -V did not show $version"
}

@test "the README's first and second account, and the units enabled, send both accounts' updates" {
  needs "the README's lines: the key, the source, apt update, apt install and ddns-client -V"
  local file
  readme_account account 'systemctl enable --now ddns-client.timer' jan sekret dom.example
  readme_account work 'systemctl enable --now ddns-client@work.timer' anna tajne biuro.example.com
  for file in account password work.conf work.password; do
    [ "$(box_run debian stat -c '%U %a' "/etc/ddns-client/$file")" = "root 600" ] ||
      fail "the README's lines made /etc/ddns-client/$file $(box_run debian stat -c '%U %a' "/etc/ddns-client/$file")"
  done
  logged enable box_run debian systemctl enable --now "${package_units[@]}"
  package_units_run "after apt install and the README's accounts"
}

@test "a newer release published: apt update && apt upgrade brings it, and the units run on" {
  needs "the README's first and second account, and the units enabled, send both accounts' updates"
  newer_release "$newer" "$release_dir.keys"
  publish "$newer/out"
  logged upgrade box_run debian env DEBIAN_FRONTEND=noninteractive sh -ec 'apt update && apt upgrade -y'
  [ "$(installed)" = "$newer_version" ] || fail "apt upgrade left $(installed), not $newer_version"
  package_units_run "after apt upgrade"
  [ "$(box_run debian ddns-client -V | tail -1 || true)" = "Wersja $newer_version" ] || fail "the new client is not in place"
}

# refused EDIT: the served repository changed by EDIT; apt update, from
# empty lists as on a new machine, must fail, saying why, and leave the
# installed client as it was, sending.
case_refused() {
  needs "a newer release published: apt update && apt upgrade brings it, and the units run on"
  local status=0
  newer_release "$newer" "$release_dir.keys"
  publish "$newer/out"
  (cd "$lab/in/web/debian" && "$1")
  box_run debian sh -c 'rm -rf /var/lib/apt/lists/* && apt-get update' >"$work/update.log" 2>&1 || status=$?
  publish "$newer/out"
  [ "$status" -ne 0 ] || { cat "$work/update.log" >&2; fail "apt update took it"; }
  step "apt refuses it: $(grep -m1 '^E: ' "$work/update.log" || true)"
  [ "$(installed)" = "$newer_version" ] || fail "afterwards, ddns-client is $(installed)"
  package_units_run "after apt refused it"
}

@test "apt refuses a Packages changed after signing, and the client goes on" { case_refused change_packages; }

@test "apt refuses a Release signed by another key, and the client goes on" { case_refused sign_with_other_key; }

@test "apt refuses a repository without signature, and the client goes on" { case_refused unsign; }

# publish DIR: DIR's release files are what the web server serves.
publish() { web_publish "$1" debian ddns-client.asc SHA256SUMS SHA256SUMS.asc; }
installed() { box_run debian dpkg-query -W -f '${Version}' ddns-client; }

# readme_apt TEXT [KEY]: the README's block that holds TEXT, with the
# repository at REPO, and KEY, by default the release's apt key's
# fingerprint, as the one that the service publishes.
readme_apt() {
  local lines
  lines=$(readme_block "$1")
  grep -q '^REPO=' <<<"$lines" && grep -q '^KEY=' <<<"$lines" || fail "the README's block with $1 sets no REPO or KEY"
  sed -e "s|^REPO=[^ ]*|REPO=http://127.0.0.1:$web_port|" \
    -e "s|^KEY=[^ ]*|KEY=${2:-$(fingerprint ddns-client.asc OpenPGP)}|" <<<"$lines"
}

# readme_account NAME TEXT LOGIN PASSWORD DOMAIN: the README's block that
# holds TEXT, run as a user goes through it: the editor sets the login, the
# domain and an interval of 5, and the password is typed into cat. NAME's
# datagram is that account's.
readme_account() {
  local name=$1 lines editor
  lines=$(readme_block "$2")
  editor="editor() { sed -i -e 's/^DDNS_LOGIN=.*/DDNS_LOGIN=\"$3\"/' -e 's/^DDNS_DOMAIN=.*/DDNS_DOMAIN=\"$5\"/' \
    -e 's/^DDNS_INTERVAL=.*/DDNS_INTERVAL=\"5\"/' \"\$1\"; }"
  printf '%s\n' "$4" | box_run debian sh -ec "$editor
$lines" >>"$work/accounts.log" 2>&1 || { cat "$work/accounts.log" >&2; fail "the README's block with $2 failed"; }
  expect_account "$name" "$3" "$4" "$5"
}

sign_with_other_key() {
  local home=$work/other-gnupg
  lab_release_keys "$work/other-keys"
  rm -rf "$home" && mkdir -m 0700 "$home"
  GNUPGHOME=$home gpg --batch --quiet --import "$work/other-keys/openpgp.key"
  rm -f dists/stable/InRelease dists/stable/Release.gpg
  GNUPGHOME=$home gpg --batch --quiet --armor --clearsign -o dists/stable/InRelease dists/stable/Release
  GNUPGHOME=$home gpg --batch --quiet --armor --detach-sign -o dists/stable/Release.gpg dists/stable/Release
  gpgconf --homedir "$home" --kill all
}
change_packages() {
  echo "Description-md5: 00000000000000000000000000000000" >>dists/stable/main/binary-amd64/Packages
  gzip -n -9 -f -k dists/stable/main/binary-amd64/Packages
}
unsign() { rm dists/stable/InRelease dists/stable/Release.gpg; }
