#!/usr/bin/env bats
# The Debian package on the Debian release DDNS_RELEASE (the stages
# package@CODENAME, one for each line of scripts/debian-releases).
#
# The package of the last commit, built twice, from two clones at different
# paths and some seconds apart, with the release's own compiler and
# debhelper: on the machine when it runs that release, and otherwise in a
# tree of it (.ci/beds/debian/tree RELEASE build); the release's lintian, at its
# most pedantic. The package is built for an update host given in the
# environment, as a packager gives it; a build without one must stop.
#
# Then the package's whole life, on that release booted with systemd-nspawn
# (.ci/beds/debian/driver.sh), one boot for all the cases, whose only name
# server answers for that host with 127.0.0.1, where a receiver takes the
# datagrams: install, the cron line of the manual page, enable, upgrade to
# a newer build, reboot, remove, install again, and purge. Last, release
# 1.11 (the last commit of that version), the last before the password
# moved, with its units enabled on account files that hold the password, upgraded
# to this one: the passwords move to their own files, and the units run on.

setup_file() {
  [ "$(id -u)" -eq 0 ] || fail "needs root, for systemd-nspawn"
  rm -rf "$scratch" && mkdir -p "$scratch"
  release_tools "$release"
  # The accounts, as the README has them put in place, and as the previous
  # release had them, with the password inside. The first one's password
  # has a blank, a dollar, a hash, both quotes, a backslash and a
  # backquote, which the password file, and the account file's quoting
  # rule, must carry.
  debian_prepare "$life" "$DDNS_UPDATE_PORT" "$DDNS_UPDATE_HOST" "$release"
  account_file "$life/in/account" account jan "$tricky_password" dom.example
  account_file "$life/in/work.conf" work anna sekret biuro.example.com
  mkdir -p "$life/in/previous"
  account_file --password-inside "$life/in/previous/account" account jan "$tricky_password" dom.example
  account_file --password-inside "$life/in/previous/work.conf" work anna sekret biuro.example.com
  debian_package_stage
}
teardown() { lab_teardown; }
teardown_file() { lab_teardown_file; }

# shellcheck source=.ci/lab/lab.sh
. "$BATS_TEST_DIRNAME/../lab/lab.sh"
# shellcheck source=.ci/beds/debian/driver.sh
. "$BATS_TEST_DIRNAME/../beds/debian/driver.sh"
# shellcheck source=.ci/beds/debian/build.sh
. "$BATS_TEST_DIRNAME/../beds/debian/build.sh"
release=${DDNS_RELEASE:-$(machine_release)}
scratch=$common_root/build/package-check-$release
life=$scratch/life
# in_two_clones's
first=$scratch/first/ddns-client second=$scratch/second/at/another/depth/ddns-client
version=$(project_version)
# One boot for all the cases of the package's life.
report() { debian_report; }
background_units=(ddns-client-background.service ddns-client-background@work.service)
tricky_password='a b$HOME #x"y\z'"'"'q`'

@test "two builds from two clones are the same to the byte" {
  in_two_clones "$scratch" build_package
  [ -f "$(deb)" ] || fail "no $(deb): $(ls "${first%/*}")"
  cmp "$(deb)" "${second%/*}/$(basename "$(deb)")" || fail "two builds of one commit differ"
  # The same package, for the release's other checks.
  keep_package "$(deb)"
}

@test "lintian finds nothing to say, at its most pedantic" {
  needs "two builds from two clones are the same to the byte"
  local tags
  # Any tag at all fails, overrides aside; each override says why.
  tags=$(lintian_tags "$(deb)" in_release "${first%/*}")
  [ -z "$tags" ] || fail "lintian tags on $(deb): $tags"
}

# The units go where the release's systemd looks: /lib before Debian 13,
# /usr/lib since.
@test "the package holds the program, manual page, docs and units where the release's systemd looks" {
  needs "two builds from two clones are the same to the byte"
  local unit_dir file service unit unpacked=$scratch/unpacked
  unit_dir=$(in_release "$scratch" pkg-config --variable=systemdsystemunitdir systemd)
  unit_dir=${unit_dir#/}
  rm -rf "$unpacked" && dpkg-deb -x "$(deb)" "$unpacked"
  for file in usr/bin/ddns-client usr/share/man/man1/ddns-client.1.gz \
    usr/share/doc/ddns-client/copyright usr/share/doc/ddns-client/changelog.gz \
    usr/share/doc/ddns-client/examples/account.example "${ddns_units[@]/#/$unit_dir/}"; do
    [ -f "$unpacked/$file" ] || fail "$file is not in the package"
  done
  # The network hooks: each system runs only root's files with the run bit
  # that no one else may write; the two under /etc are conffiles.
  for file in usr/libexec/ddns-client/network-up etc/network/if-up.d/ddns-client \
    etc/ppp/ip-up.d/ddns-client usr/lib/NetworkManager/dispatcher.d/90-ddns-client \
    usr/lib/networkd-dispatcher/routable.d/ddns-client; do
    dpkg-deb -c "$(deb)" | grep -q "^-rwxr-xr-x root/root .* \./$file\$" ||
      fail "$file is not in the package as root's, mode 0755"
  done
  [ "$(dpkg-deb -I "$(deb)" conffiles)" = \
    "$(printf '%s\n' /etc/network/if-up.d/ddns-client /etc/ppp/ip-up.d/ddns-client)" ] ||
    fail "the conffiles are not the two hooks under /etc: $(dpkg-deb -I "$(deb)" conffiles)"
  for service in runit/run runit/log/run s6/run s6/log/run; do
    [ -x "$unpacked/usr/share/doc/ddns-client/examples/$service" ] ||
      fail "examples/$service is not in the package, with its run bit"
  done
  for unit in "$unpacked/$unit_dir"/*.service; do
    grep -q '^ExecStart=/usr/bin/ddns-client ' "$unit" || fail "${unit##*/} does not start /usr/bin/ddns-client"
  done
  [ "$(dpkg-deb -f "$(deb)" Version)" = "$version" ] || fail "the package's version is not the project's, $version"
}

@test "the packaged program's banner names the project's version" {
  needs "two builds from two clones are the same to the byte"
  local unpacked=$scratch/banner status=0 banner
  rm -rf "$unpacked" && dpkg-deb -x "$(deb)" "$unpacked"
  banner=$(in_release "$scratch" "$unpacked/usr/bin/ddns-client" -V) || status=$?
  [ "$status" -eq 1 ] && grep -qx "Wersja $version" <<<"$banner" ||
    fail "the packaged binary's banner: $banner, status $status"
}

@test "a build without an update host stops, saying why" {
  needs "two builds from two clones are the same to the byte"
  local status=0
  in_release "$first" env -u DDNS_UPDATE_HOST dpkg-buildpackage -b -uc -us >"$scratch/no-host.log" 2>&1 ||
    status=$?
  [ "$status" -ne 0 ] || fail "a package was built without DDNS_UPDATE_HOST"
  grep -q 'set DDNS_UPDATE_HOST to the update server' "$scratch/no-host.log" ||
    { cat "$scratch/no-host.log" >&2; fail "the build without an update host did not say why it stopped"; }
}

@test "apt install: every unit installed, none enabled or running" {
  needs "two builds from two clones are the same to the byte"
  local present unit
  cp "$(deb)" "$life/in/"
  box_stop debian
  debian_boot --keep
  apt_install install "$(basename "$(deb)")"
  present=$(box_run debian systemctl list-unit-files --no-legend --plain 'ddns-client*')
  for unit in "${ddns_units[@]}"; do
    grep -q "^$unit " <<<"$present" || fail "$unit is not installed: $present"
  done
  [ -z "$(awk '$2 != "disabled" && $2 != "static"' <<<"$present")" ] || fail "units enabled by the install: $present"
  [ -z "$(ours_active)" ] || fail "units running after the install: $(ours_active)"
  ! box_run debian pgrep -x ddns-client >/dev/null || fail "a client runs after the install"
}

# The cron line of the packaged manual page, without its schedule and user.
@test "the manual page's cron line sends one update" {
  needs "apt install: every unit installed, none enabled or running"
  local cron_line unpacked=$scratch/cron
  rm -rf "$unpacked" && dpkg-deb -x "$(deb)" "$unpacked"
  cron_line=$(MANWIDTH=400 man -l "$unpacked/usr/share/man/man1/ddns-client.1.gz" 2>/dev/null |
    sed -n 's|^ *\*/10 \* \* \* \* root ||p')
  [ -n "$cron_line" ] || fail "no cron line in the manual page"
  step "the cron line: $cron_line"
  box_run debian install -m 0600 /mnt/in/account /mnt/in/password /mnt/in/work.conf /mnt/in/work.password \
    /etc/ddns-client/
  forget_datagrams
  box_run debian sh -c "$cron_line" || fail "the cron line failed"
  expect_datagrams 1 10 account
  expect_only 1 account
}

# The accounts have no DDNS_TRACE: systemd finds every variable that a
# unit names set, and says nothing of one that is not (systemd 257 warns
# of each at each start).
@test "systemctl enable --now: every unit runs, and both accounts' updates come" {
  needs "the manual page's cron line sends one update"
  logged enable box_run debian systemctl enable --now "${package_units[@]}"
  package_units_run "after systemctl enable --now"
  background_command_lines
  local unset
  unset=$(box_run debian journalctl --no-pager -q -o cat -u 'ddns-client*' | grep 'unset environment variable' || true)
  [ -z "$unset" ] || fail "systemd says: $unset"
}

@test "an upgrade to a newer build: the units run on, on the new program" {
  needs "systemctl enable --now: every unit runs, and both accounts' updates come"
  local new_deb unit pid program old_pids
  newer_clone "$scratch/newer"
  build_package "$scratch/newer/ddns-client"
  new_deb=ddns-client_${newer_version}_$(dpkg --print-architecture).deb
  cp "$scratch/newer/$new_deb" "$life/in/"
  old_pids=$(for unit in "${background_units[@]}"; do main_pid "$unit"; done)
  forget_datagrams
  apt_install upgrade "$new_deb"
  [ "$(box_run debian dpkg-query -W -f '${Version}' ddns-client)" = "$newer_version" ] || fail "not upgraded"
  package_units_run "after the upgrade"
  # The old program's file is gone, and a process that still runs it shows
  # it as "/usr/bin/ddns-client (deleted)".
  for unit in "${background_units[@]}"; do
    pid=$(main_pid "$unit")
    program=$(box_run debian readlink "/proc/$pid/exe" || true)
    [ "$program" = /usr/bin/ddns-client ] ||
      fail "$unit runs '$program' (pid $pid; before: $(echo $old_pids)), not the new /usr/bin/ddns-client"
  done
}

@test "after a reboot, every enabled unit runs and sends" {
  needs "systemctl enable --now: every unit runs, and both accounts' updates come"
  debian_halt
  debian_boot --keep
  package_units_run "after the reboot"
}

@test "apt remove: nothing runs or sends, and the accounts stay as they were" {
  needs "systemctl enable --now: every unit runs, and both accounts' updates come"
  local accounts
  accounts=$(accounts_listing)
  logged remove box_run debian apt-get remove -y -q ddns-client
  ! box_run debian pgrep -x ddns-client >/dev/null || fail "a client runs after the removal"
  [ -z "$(ours_active)" ] || fail "still running after the removal: $(ours_active)"
  forget_datagrams
  expect_quiet "after the removal"
  [ "$(accounts_listing)" = "$accounts" ] || fail "the removal changed /etc/ddns-client"
}

@test "install again: every unit that was enabled runs again" {
  needs "apt remove: nothing runs or sends, and the accounts stay as they were"
  local newest
  newest=$(cd "$life/in" && ls ddns-client_*.deb | sort -V | tail -1)
  apt_install reinstall "$newest"
  package_units_run "after the removal and a new install"
}

@test "apt purge: only the administrator's files are left" {
  needs "apt install: every unit installed, none enabled or running"
  local left kept
  logged purge box_run debian apt-get purge -y -q ddns-client
  # What stays is the administrator's: the accounts and the drop-ins.
  left=$(box_run debian find / -xdev \( -path /proc -o -path /mnt \) -prune -o -name '*ddns-client*' -print | sort)
  kept=$(printf '%s\n' /etc/ddns-client /etc/systemd/system/ddns-client.timer.d \
    /etc/systemd/system/ddns-client@.timer.d | sort)
  [ "$left" = "$kept" ] || fail "after the purge, not only the administrator's files are left: $(diff <(echo "$kept") <(echo "$left") || true)"
}

# The units of 1.11, the last release before the password moved, put the
# account file's DDNS_PASSWORD on the command line. Upgraded, each password is in its own file, root's alone,
# as it was, and the account file says where it went; an account file whose
# password is in a form the upgrade does not read (a backslash outside
# quotes) is left as it was, and the upgrade says so.
@test "1.11, enabled on accounts that hold the password, upgraded to this one: the passwords move, and the units run on" {
  needs "apt purge: only the administrator's files are left"
  local deb moved odd file said log=${box_logs:-$scratch}/upgrade-from-previous.log
  previous_clone "$scratch/previous" 1.11
  build_package "$scratch/previous/ddns-client"
  deb=ddns-client_${previous_version}_$(dpkg --print-architecture).deb
  cp "$scratch/previous/$deb" "$life/in/previous/"
  odd='DDNS_LOGIN="ola"\nDDNS_PASSWORD=ba\\ck\nDDNS_DOMAIN="odd.example"'
  box_run debian sh -c "rm -rf /etc/ddns-client/* && install -m 0600 /mnt/in/previous/account \
    /mnt/in/previous/work.conf /etc/ddns-client/ && printf '$odd\n' >/etc/ddns-client/odd.conf"
  apt_install previous "previous/$deb"
  logged enable-previous box_run debian systemctl enable --now "${package_units[@]}"
  package_units_run "on $previous_version, with the password in the account files"

  forget_datagrams
  apt_install upgrade-from-previous "$(basename "$(deb)")"
  for file in account work.conf; do
    moved=$(sed '/^DDNS_PASSWORD=/c # The password was moved to the file beside this one, by the upgrade to ddns-client 1.12.' \
      "$life/in/previous/$file")
    [ "$(box_run debian cat "/etc/ddns-client/$file")" = "$moved" ] ||
      fail "the upgrade left /etc/ddns-client/$file as: $(box_run debian cat "/etc/ddns-client/$file")"
    file=$(password_path "/etc/ddns-client/$file")
    box_run debian cmp "$file" "/mnt/in/${file##*/}" || fail "$file is not the password, alone on its line"
    [ "$(box_run debian stat -c '%U:%G %a' "$file")" = "root:root 600" ] ||
      fail "$file is $(box_run debian stat -c '%U:%G %a' "$file"), not root's alone"
  done
  [ "$(box_run debian cat /etc/ddns-client/odd.conf)" = "$(printf "$odd")" ] ||
    fail "the upgrade changed odd.conf, whose password it cannot read"
  ! box_run debian test -e /etc/ddns-client/odd.password || fail "the upgrade wrote odd.password"
  # What the upgrade said of the accounts, each line whole (apt ends them
  # with a carriage return too).
  said=$(tr -d '\r' <"$log" | grep '^ddns-client: ' || true)
  [ "$said" = "ddns-client: the password of /etc/ddns-client/account is now in /etc/ddns-client/password
ddns-client: /etc/ddns-client/odd.conf: DDNS_PASSWORD is written in a form this upgrade does not read; put the password alone on the first line of /etc/ddns-client/odd.password (mode 0600)
ddns-client: the password of /etc/ddns-client/work.conf is now in /etc/ddns-client/work.password" ] ||
    fail "the upgrade said of the accounts: $said"
  package_units_run "after the upgrade from $previous_version"
  background_command_lines
}

# The move of a password, where its file cannot be written: the account
# file keeps its line and the upgrade goes on, saying why and what to do.
# What an earlier upgrade may have left at another name beside it, a
# folder or a link, is neither in the way nor followed. The installed
# maintainer script, run as dpkg runs it, on an account folder of its own
# (a tmpfs over /etc/ddns-client, in a mount namespace of its own), where
# it finds no running systemd, as in a chroot: the units are not started
# again and again.
@test "a password whose file cannot be written stays in its account file, and the upgrade says why; nothing left beside it is followed" {
  needs "1.11, enabled on accounts that hold the password, upgraded to this one: the passwords move, and the units run on"
  local obstacle outcome why said expected
  # The table on descriptor 4: bats writes each result on 3.
  while IFS='|' read -r obstacle outcome why <&4; do
    # shellcheck disable=SC2016 # for the Debian box's shell
    said=$(box_run debian unshare -m sh -c '
      d=/etc/ddns-client
      mount -t tmpfs -o size=16k,mode=0755 accounts "$d"
      mount -t tmpfs no-systemd /run/systemd
      printf "DDNS_LOGIN=\"ola\"\nDDNS_PASSWORD=\"tajne hasło\"\nDDNS_DOMAIN=\"dom.example\"\n" >"$d/acc.conf"
      echo untouched >/root/victim
      case $1 in
        dpkg-new-folder) mkdir "$d/acc.password.dpkg-new" ;;
        dpkg-new-link) ln -s /root/victim "$d/acc.password.dpkg-new" ;;
        dpkg-new-full) ln -s /dev/full "$d/acc.password.dpkg-new" ;;
        folder) mkdir "$d/acc.password" ;;
        dangling-link) ln -s /nowhere "$d/acc.password" ;;
        full) dd if=/dev/zero of="$d/fill" bs=4k 2>/dev/null || true ;;
      esac
      DPKG_MAINTSCRIPT_PACKAGE=ddns-client DPKG_MAINTSCRIPT_NAME=postinst \
        /var/lib/dpkg/info/ddns-client.postinst configure 1.11 2>&1
      echo "status $?"
      ls -A "$d" | tr "\n" " "
      echo
      cat "$d/acc.conf"
      ! [ -f "$d/acc.password" ] || stat -c "%U:%G %a $(cat "$d/acc.password")" "$d/acc.password"
      cat /root/victim
      rm /root/victim
    ' - "$obstacle")
    if [ "$outcome" = moved ]; then
      expected=$(printf '%s\n' "ddns-client: the password of /etc/ddns-client/acc.conf is now in /etc/ddns-client/acc.password" \
        "status 0" "acc.conf acc.password ${why}" 'DDNS_LOGIN="ola"' \
        "# The password was moved to the file beside this one, by the upgrade to ddns-client 1.12." \
        'DDNS_DOMAIN="dom.example"' "root:root 600 tajne hasło" untouched)
    else
      expected=$(printf '%s\n' "ddns-client: /etc/ddns-client/acc.conf: the password was not moved to /etc/ddns-client/acc.password: $why. It stays in /etc/ddns-client/acc.conf, which this version does not read it from; mend that, then run: dpkg-reconfigure ddns-client" \
        "status 0" "$outcome" 'DDNS_LOGIN="ola"' 'DDNS_PASSWORD="tajne hasło"' 'DDNS_DOMAIN="dom.example"' untouched)
    fi
    [ "$said" = "$expected" ] || fail "with $obstacle, the upgrade gave: $(diff <(echo "$expected") <(echo "$said") || true)"
  done 4<<'TABLE'
dpkg-new-folder|moved|acc.password.dpkg-new 
dpkg-new-link|moved|acc.password.dpkg-new 
dpkg-new-full|moved|acc.password.dpkg-new 
folder|acc.conf acc.password |/etc/ddns-client/acc.password is in the way, and is not a file
dangling-link|acc.conf acc.password |/etc/ddns-client/acc.password is in the way, and is not a file
full|acc.conf fill |it could not be written whole: is the disk full?
TABLE
}

deb() { echo "${first%/*}/ddns-client_${version}_$(dpkg --print-architecture).deb"; }

ours_active() { box_run debian systemctl list-units --no-legend --plain --state=active,activating,reloading 'ddns-client*'; }
main_pid() { box_run debian systemctl show -P MainPID "$1"; }
apt_install() { logged "$1" box_run debian sh -c "cd /mnt/in && apt install -y -q ./$2"; }

# background_command_lines: each background unit's client runs with the
# password file that systemd made for that unit alone, and no password on
# its command line, which any user can read.
background_command_lines() {
  local unit pid line expected
  for unit in "${background_units[@]}"; do
    pid=$(main_pid "$unit")
    line=$(box_run debian cat "/proc/$pid/cmdline" | tr '\0' ' ')
    case $unit in
      *@work.service) expected="-u anna -P /run/credentials/$unit/password -d biuro.example.com" ;;
      *) expected="-u jan -P /run/credentials/$unit/password -d dom.example" ;;
    esac
    [ "$line" = "/usr/bin/ddns-client -f -b 5 $expected " ] ||
      fail "$unit's client (pid $pid) runs as: $line"
  done
}

accounts_listing() { box_run debian sh -c 'cd /etc/ddns-client && ls -la --time-style=+%s . && sha256sum *'; }
