#!/usr/bin/env bats
# The package through an upgrade of the operating system from the Debian
# release DDNS_FROM to the next, DDNS_RELEASE (the stages
# dist-upgrade@CODENAME, one for each release of scripts/debian-releases
# but the first), made as Debian's release notes make it: the package of
# the last commit, built with DDNS_FROM's tools, installed on it booted
# (.ci/beds/debian/driver.sh) with its units enabled: the timer, the
# background unit, and an instance of each template. Then the sources
# turned to the next release, its packages downloaded, and apt full-upgrade
# on the running system, then a reboot. Throughout, every unit stays
# enabled and running, and the updates keep coming.
#
# The booted system has loopback alone, so the packages are downloaded
# beforehand, by apt in the same system not booted, through the machine's
# network; the upgrade itself runs in the booted system and downloads
# nothing.

setup_file() {
  [ "$(id -u)" -eq 0 ] || fail "needs root, for systemd-nspawn"
  [ -n "$from" ] && [ -n "$to" ] || fail "DDNS_FROM and DDNS_RELEASE name the releases"
  rm -rf "$scratch" && mkdir -p "$scratch"
  release_tools "$from"
  debian_prepare "$scratch/life" "$DDNS_UPDATE_PORT" "$DDNS_UPDATE_HOST" "$from"
  debian_package_stage
  account_file "$stage/etc/ddns-client/account" account jan sekret dom.example
  account_file "$stage/etc/ddns-client/work.conf" work anna tajne biuro.example.com
}
teardown() { lab_teardown; }
teardown_file() { lab_teardown_file; }

# shellcheck source=.ci/lab/lab.sh
. "$BATS_TEST_DIRNAME/../lab/lab.sh"
# shellcheck source=.ci/beds/debian/driver.sh
. "$BATS_TEST_DIRNAME/../beds/debian/driver.sh"
# shellcheck source=.ci/beds/debian/build.sh
. "$BATS_TEST_DIRNAME/../beds/debian/build.sh"
from=${DDNS_FROM-} to=${DDNS_RELEASE-}
scratch=$common_root/build/dist-upgrade-check-$to
report() { debian_report; }
codename() { box_run debian sh -c '. /etc/os-release && echo "$VERSION_CODENAME"'; }

@test "the package, built for the older release, installed and enabled there: the updates come" {
  local package
  commit_package
  cp "$package" "$debian_work/in/"
  debian_boot --keep
  [ "$(codename)" = "$from" ] || fail "the system is $(codename), not $from"
  logged install box_run debian sh -c "cd /mnt/in && apt install -y -q ./${package##*/}"
  logged enable box_run debian systemctl enable --now "${package_units[@]}"
  package_units_run "on $from"
}

@test "the sources turned to the next release, and its packages downloaded" {
  needs "the package, built for the older release, installed and enabled there: the updates come"
  debian_halt
  logged download debian_run sh -c "sed -i 's/\\b$from\\b/$to/g' /etc/apt/sources.list &&
    apt-get update -q && apt-get full-upgrade -y -q --download-only"
}

@test "apt full-upgrade on the running system: every unit runs on and sends" {
  needs "the sources turned to the next release, and its packages downloaded"
  debian_boot --keep
  logged upgrade box_run debian env DEBIAN_FRONTEND=noninteractive apt-get full-upgrade -y -q --no-download \
    -o Dpkg::Options::=--force-confold
  [ "$(codename)" = "$to" ] || fail "after the upgrade the system is $(codename), not $to"
  step "apt: $(grep -m1 ' upgraded, ' "$debian_work/upgrade.log" || true); $(box_run debian systemctl --version | sed -n 1p)"
  package_units_run "after the upgrade to $to"
}

@test "after a reboot into the next release, every unit runs and sends, the package installed" {
  needs "apt full-upgrade on the running system: every unit runs on and sends"
  debian_halt
  debian_boot --keep
  [ "$(codename)" = "$to" ] || fail "after the reboot the system is $(codename), not $to"
  package_units_run "after the reboot into $to"
  [ "$(box_run debian dpkg-query -W -f '${Status}' ddns-client)" = "install ok installed" ] ||
    fail "ddns-client is no longer installed"
}
