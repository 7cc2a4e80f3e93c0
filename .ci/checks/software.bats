#!/usr/bin/env bats
# The router kept from its web page alone, by the OpenWrt page's words:
# the client's two packages uploaded in LuCI's own System, Software page
# (luci-app-package-manager, with cgi-io), in Debian's chromium, on a
# router that has never seen the feed; then the feed that the package
# brings keeps them current, from the same page: a feed that another key
# signed is refused there, and the newer release is offered and installed.
# Then a sysupgrade: a new root that holds only what sysupgrade keeps,
# where the client is one Install away; last, the removal there. The bed
# is the luci check's
# (.ci/beds/openwrt/driver.sh), and its screenshots go in
# build/software-shots-MANAGER/.
#
# DDNS_MANAGER says which package manager's root: opkg or apk. Under apk,
# what is apk's own: the upload refused, and the page working after the
# shell's install lines. The page's lists need apk's "list --full", which
# apk 3.0.6 lacks (LuCI's 24.10 page, the one here, asks for it): the
# upgrade, sysupgrade and removal from the page run under opkg alone.

setup_file() { software_setup_file; }
teardown() { lab_teardown; }
teardown_file() { lab_teardown_file; }

manager=${DDNS_MANAGER:-opkg}
# shellcheck source=.ci/lab/lab.sh
. "$BATS_TEST_DIRNAME/../lab/lab.sh"
# shellcheck source=.ci/beds/openwrt/driver.sh
. "$BATS_TEST_DIRNAME/../beds/openwrt/driver.sh"

# The page's lines on a computer download the two packages and check
# them; uploaded, each file's SHA256, as the upload's dialog shows it, is
# its line of SHA256SUMS, which the user compares.
# bats test_tags=opkg
@test "the client and its page, uploaded in System, Software, install; the dialog shows each one's SHA256 as SHA256SUMS has it" {
  local files i file
  mapfile -t files < <(computer_download)
  browse upload software "${files[@]/#/upload:}" page
  for i in 0 1; do
    file=${files[i]}
    [ "$(shown ".[$i].shown.failed")" = false ] ||
      fail "installing ${file##*/} failed: $(shown ".[$i].shown | .output, .errors")"
    [ "$(shown ".[$i].shown.sha256")" = "$(sum_of "$file")" ] ||
      fail "the dialog shows SHA256 '$(shown ".[$i].shown.sha256")' for ${file##*/}, SHA256SUMS $(sum_of "$file")"
    step "${file##*/}: SHA256 $(sum_of "$file"), installed"
  done
  [ "$(installed_version)" = "$version" ] || fail "ddns-client is not installed: $(installed_version)"
  in_openwrt test -f /www/luci-static/resources/view/ddns-client.js || fail "no page after the upload"
  # The same login opens it, with no new one.
  [ "$(shown '.[2].shown.heading')" = "Dynamic DNS client" ] || fail "the page's heading: $(shown '.[2].shown')"
  local feed
  for feed in $(feed_files); do package_files | grep -qxF "$feed" || fail "the package brought no $feed"; done
}

# apk takes no package that a key it trusts did not sign, and LuCI's page
# gives it no way to: on OpenWrt 25.12 the first install is the page's
# lines in a shell, once.
# bats test_tags=apk
@test "apk: an upload, whose key the router does not trust yet, is refused, and nothing is installed" {
  browse upload-refused software "upload:$release_dir/openwrt/$arch/ddns-client-$version-r1.apk"
  [ "$(shown '.[0].shown.failed')" = true ] && [[ $(shown '.[0].shown.errors') == *"UNTRUSTED signature"* ]] ||
    fail "apk did not refuse the upload: $(shown '.[0].shown')"
  [ -z "$(installed_version)" ] || fail "ddns-client $(installed_version) is installed"
}

# bats test_tags=apk
@test "apk: the page's install lines, once, in a shell" {
  needs "apk: an upload, whose key the router does not trust yet, is refused, and nothing is installed"
  in_openwrt_sh install "$(readme_install_page)"
  [ "$(installed_version)" = "$version" ] || fail "the lines installed no ddns-client $version"
  in_openwrt test -f /www/luci-static/resources/view/ddns-client.js || fail "the lines installed no page"
}

# bats test_tags=opkg,apk
@test "the accounts page then opens, and an account added there sends" {
  [ "$manager" = apk ] || needs "the client and its page, uploaded in System, Software, install; the dialog shows each one's SHA256 as SHA256SUMS has it"
  [ "$manager" = opkg ] || needs "apk: the page's install lines, once, in a shell"
  forget_datagrams
  expect_account home jan "$password_home" dom.example
  browse accounts add home "$(jq -cn --arg password "$password_home" \
    '{login: "jan", password: $password, domain: "dom.example", interval: "30", interface: "wan"}')"
  expect_datagrams 1 15 home
}

# The newer release, signed by another key: Update lists says that its
# index is not the key's, and Updates offers nothing; then the newer
# release, signed by the release's keys: Updates offers both packages,
# and their Upgrade installs them; the account sends on, from the new
# client.
# bats test_tags=opkg
@test "from the page, a feed that another key signed is refused, and the newer release is offered and installed" {
  needs "the accounts page then opens, and an account added there sends"
  local refusal
  refusal=$(manager_word 'Signature check failed' 'UNTRUSTED signature')
  publish "$work/other-key"
  browse refused software update updates
  [[ $(shown '.[0].shown | .output + .errors') == *"$refusal"* ]] ||
    fail "Update lists did not say \"$refusal\": $(shown '.[0].shown')"
  [ "$(shown '.[1].shown | length')" = 0 ] || fail "Updates offers: $(shown '.[1].shown')"
  [ "$(installed_version)" = "$version" ] || fail "$manager installed $(installed_version)"
  step "another key's feed: \"$refusal\", and no update offered"

  publish "$newer"
  forget_datagrams
  browse upgrade software update updates upgrade:ddns-client upgrade:luci-app-ddns-client
  local offered
  offered=$(shown '[.[1].shown[] | "\(.name) \(.versions)"] | sort | .[]')
  [[ $offered == *"ddns-client $version-"*" » $newer_version-"* ]] &&
    [[ $offered == *"luci-app-ddns-client $version-"*" » $newer_version-"* ]] || fail "Updates offers: $offered"
  [ "$(shown '[.[2,3].shown.failed] | any')" = false ] || fail "an upgrade failed: $(shown '.[2,3].shown')"
  [ "$(installed_version)" = "$newer_version" ] || fail "not upgraded: $(installed_version)"
  expect_datagrams 1 15 home
  step "upgraded to $newer_version from the page"
}

# sysupgrade keeps /etc/config, the conffiles and what keep.d names, and
# installs no package: a new root of the same architecture, with those
# files alone, as the new image boots with them. The page's words: Update
# lists, then ddns-client and its page from Available; the account sends
# again with its password, as it was.
# bats test_tags=opkg
@test "after a sysupgrade, the client and its page are one Install away in System, Software, and the account sends again" {
  needs "from the page, a feed that another key signed is refused, and the newer release is offered and installed"
  local kept=$work/kept path
  rm -rf "$kept" && mkdir -p "$kept"
  while read -r path; do
    path=${path%/}
    in_openwrt test -e "$path" || continue
    mkdir -p "$kept${path%/*}"
    cp -a "$openwrt$path" "$kept${path%/*}/"
  done < <(sysupgrade_keeps)
  box_stop openwrt
  openwrt_root "$manager-sysupgraded" "$arch"
  openwrt_web "$root_password"
  cp -a "$kept/." "$openwrt/"
  # The new root outlives this case, for the removal's.
  openwrt_keep=1 openwrt_boot
  [ -z "$(installed_version)" ] || fail "the new root has ddns-client $(installed_version)"
  wait_for 20 uhttpd_answers || fail "uhttpd does not answer on the new root"
  forget_datagrams
  browse sysupgraded software update install:ddns-client install:luci-app-ddns-client
  [ "$(shown '[.[1,2].shown.failed] | any')" = false ] || fail "an install failed: $(shown '.[1,2].shown')"
  [ "$(installed_version)" = "$newer_version" ] || fail "not installed: $(installed_version)"
  expect_datagrams 1 15 home
  browse sysupgraded-page login login
}

# bats test_tags=opkg
@test "removed in System, Software, the page and then the client: the clients stop, the feed's line and keys go, the accounts stay" {
  needs "after a sysupgrade, the client and its page are one Install away in System, Software, and the account sends again"
  browse removed software remove:luci-app-ddns-client remove:ddns-client
  [ "$(shown '[.[0,1].shown.failed] | any')" = false ] || fail "a removal failed: $(shown '.[0,1].shown')"
  [ -z "$(installed_version)" ] || fail "ddns-client $(installed_version) is still installed"
  wait_for 5 no_clients || fail "clients left running after the removal"
  local file
  for file in $(feed_files); do ! in_openwrt test -e "$file" || fail "the removal left $file"; done
  in_openwrt grep -q "domain 'dom.example'" /etc/config/ddns-client || fail "the removal took the accounts"
  in_openwrt test -s "$(password_file home)" || fail "the removal took home's password"
}

# The check's own steps, which its cases above take.

version=$(project_version)
# shellcheck disable=SC2034 # for the driver's luci_openwrt and browse
stage_name=software@$manager root_password='router-Haslo 2' viewer_password=unused

software_setup_file() {
  luci_openwrt "$common_root/build/software-check-$manager" "$common_root/build/software-shots-$manager"
  export newer newer_version
  newer_release "$common_root/build/newer-release" "$release_dir.keys"
  newer=$common_root/build/newer-release/out
  tampered_feeds
}

report() { openwrt_report; }

# computer_download: the page's lines for a computer (opkg's), run as written
# in a folder of the case's, with the release's folder as REPO, its
# OpenPGP key's fingerprint as KEY, and the router's architecture; the
# two files that they downloaded and checked, one a line.
computer_download() {
  local dir=$work/computer
  rm -rf "$dir" && mkdir -p "$dir"
  readme_block 'cd "openwrt/$arch"' |
    sed -e "s|^REPO=.*|REPO=file://$release_dir|" -e "s|^KEY=.*|KEY=$(fingerprint ddns-client.asc OpenPGP)|" \
      -e "s|^arch=[^ ]*|arch=$arch|" >"$work/computer.sh"
  (cd "$dir" && logged computer bash -e "$work/computer.sh") || fail "the computer's lines failed"
  find "$dir" -name '*.ipk' | sort
}
# sum_of FILE: FILE's sum, as the release's SHA256SUMS has it.
sum_of() { awk -v name="openwrt/$arch/${1##*/}" '$2 == name { print $1 }' "$release_dir/SHA256SUMS"; }

# sysupgrade_keeps: what sysupgrade keeps of the router's files: the
# configuration, the users (base-files' own keep.d), the conffiles that
# opkg or apk lists, and what the packages' keep.d files name.
sysupgrade_keeps() {
  printf '%s\n' /etc/config/ /etc/passwd /etc/group /etc/shadow
  if [ "$manager" = opkg ]; then
    in_openwrt sh -c 'cat /usr/lib/opkg/info/*.conffiles' 2>/dev/null || true
  else
    in_openwrt sh -c 'cat /lib/apk/packages/*.conffiles' 2>/dev/null || true
  fi
  in_openwrt sh -c 'cat /lib/upgrade/keep.d/*'
}
