# shellcheck shell=bash
# shellcheck disable=SC2154 # the check sets manager, arch and work
# The OpenWrt bed's driver, for the openwrt and luci checks and luci-bed;
# sourced after lab.sh, with $manager (opkg or apk). Its two halves: the
# OpenWrt root, and the client's accounts on it.
#
# The root: a router-like root that runs OpenWrt's own procd, ubusd and
# logd, as the box openwrt (box.sh).
#
# The root holds busybox-static as /bin/sh and its applets, OpenWrt's
# programs as .ci/beds/openwrt/tools built them (linked against this
# machine's glibc, whose folder is bound in read-only), OpenWrt's shell glue
# from DDNS_OPENWRT/files, and a /dev, /proc and /tmp of its own (/var is
# /tmp, as on a router). It runs in mount and PID namespaces of its own,
# and in the receiver's network (lab_start), loopback alone (with the
# web interface, a wan and a lan for netifd too), where the
# receiver takes the datagrams for 127.0.0.1 at $lab_port; catatonit is its PID 1,
# and runs ubusd, logd and procd. What the check hands in is in WORK/in,
# bound at /mnt/in.
#
#   openwrt_prepare WORK              once: OpenWrt's tools, and the lab in WORK;
#                                    in setup_file, as it exports what the
#                                    cases need
#   openwrt_root NAME ARCH [DIR]      a fresh root NAME in $openwrt, or in DIR,
#                                    for packages of ARCH; not booted
#   openwrt_web PASSWORD              adds to the root, before its boot, the
#                                    web interface of a router's image:
#                                    LuCI, rpcd and uhttpd (.ci/beds/openwrt/web),
#                                    root's PASSWORD, uhttpd on loopback;
#                                    and netifd, with a wan and a lan
#   openwrt_boot                      boots $openwrt
#   in_openwrt COMMAND...             runs COMMAND in the booted root, with
#                                    the environment of a router's shell
#   box_stop openwrt                  ends it
#   openwrt_pids [NAME]               the live processes of the root [named NAME]

openwrt_prepare() {
  export openwrt_work=$1 openwrt_tools openwrt_glue openwrt_multiarch openwrt_loader openwrt
  openwrt_tools=$("$common_root/.ci/beds/openwrt/tools")
  openwrt_glue=$(openwrt_sources)/files
  # Where this machine's glibc is, and its loader, which OpenWrt's programs
  # were linked against.
  openwrt_multiarch=$(gcc -print-multiarch)
  openwrt_loader=$(readelf -p .interp "$openwrt_tools/sbin/procd" | sed -n 's/^ *\[ *0\] *//p')
  lab_start "$openwrt_work"
  cp /usr/bin/catatonit "$openwrt_work/in/"
  # The first run of reload_config, at boot, only takes the sums.
  cat >"$openwrt_work/in/boot" <<'EOF'
#!/bin/sh
mkdir -p /tmp/run /tmp/lock /tmp/log /tmp/state /tmp/opkg-lists
/sbin/ubusd &
while [ ! -S /var/run/ubus/ubus.sock ]; do sleep 0.05; done
/sbin/logd -S 64 &
/sbin/procd &
# netifd, where the root has it (openwrt_web), as its init script starts it.
if [ -x /sbin/netifd ]; then
	/sbin/netifd &
	until /bin/ubus -t 1 list network.interface >/dev/null 2>&1; do sleep 0.05; done
fi
until /bin/ubus -t 1 list service >/dev/null 2>&1; do sleep 0.05; done
# As OpenWrt's boot: the first boot's settings, then the enabled services.
for defaults in /etc/uci-defaults/*; do
	[ -f "$defaults" ] && (. "$defaults") && rm -f "$defaults"
done
for service in /etc/rc.d/S*; do
	[ -x "$service" ] && "$service" boot
done
/sbin/reload_config
: >/tmp/booted
wait
EOF
}

# openwrt_root NAME ARCH [DIR]: lays out a root for ARCH in DIR, by default
# WORK/NAME, and sets $openwrt to it.
openwrt_root() {
  openwrt=${3:-$openwrt_work/$1}
  local arch=$2 r path
  r=$openwrt
  rm -rf "$r"
  mkdir -p "$r"/{bin,sbin,lib/functions,lib64,usr/bin,usr/sbin,usr/lib,usr/share/libubox} \
    "$r"/{etc/init.d,etc/config,etc/rc.d,etc/apk,dev,proc,sys,tmp,root,overlay,mnt/in}
  ln -s tmp "$r/var"
  # What the package managers lock, on a root that is not booted.
  mkdir -p "$r/tmp/lock" "$r/tmp/run"
  # OpenWrt's programs, where a router has them.
  cp "$openwrt_tools"/sbin/{procd,ubusd,logd,logread,validate_data} "$r/sbin/"
  cp "$openwrt_tools/bin/ubus" "$r/bin/ubus"
  cp "$openwrt_tools/bin/uci" "$r/sbin/uci"
  cp "$openwrt_tools/bin/opkg-cl" "$r/bin/opkg"
  cp "$openwrt_tools/bin/apk" "$r/usr/bin/apk"
  # usign, which opkg-key runs as signify.
  cp "$openwrt_tools/bin/usign" "$r/usr/bin/usign"
  ln -s usign "$r/usr/bin/signify"
  cp "$openwrt_tools/bin/jsonpath" "$r/usr/bin/jsonfilter"
  cp "$openwrt_tools/bin/jshn" "$r/usr/bin/jshn"
  cp "$openwrt_tools/share/libubox/jshn.sh" "$r/usr/share/libubox/"
  cp -a "$openwrt_tools"/lib/*.so* "$openwrt_tools/lib/$openwrt_multiarch"/*.so* "$r/usr/lib/"
  cp "$openwrt_tools/lib/libsetlbf.so" "$r/lib/"
  cp -a "$openwrt_glue/." "$r/"
  # procd.sh calls flock, which this busybox lacks.
  cp /usr/bin/flock "$r/usr/bin/flock"
  # The machine's glibc, for the programs above: bound in at boot.
  mkdir -p "$r/usr/lib/$openwrt_multiarch" "$r${openwrt_loader%/*}"
  ln -s "../usr/lib/$openwrt_multiarch" "$r/lib/$openwrt_multiarch"
  cp -a "$openwrt_loader" "$r$openwrt_loader"
  # busybox's applets where nothing else stands. The links are relative, so
  # that from outside the root they lead to its own busybox too.
  cp /bin/busybox "$r/bin/busybox"
  local up
  while read -r path; do
    [ -e "$r/$path" ] || [ -L "$r/$path" ] && continue
    up=${path//[!\/]/}
    up=${up//\//../}
    ln -s "${up}bin/busybox" "$r/$path"
  done < <(busybox --list-full)
  # ubusd refuses a client whose user it cannot look up.
  printf 'root:x:0:0:root:/root:/bin/sh\n' >"$r/etc/passwd"
  printf 'root:x:0:\n' >"$r/etc/group"
  # OpenWrt's reload_config (base-files): a config.change event for each
  # configuration whose sums changed since the last run.
  cat >"$r/sbin/reload_config" <<'EOF'
#!/bin/sh
rm -rf /var/run/config.check
mkdir -p /var/run/config.check
for config in /var/run/uci/* /etc/config/*; do
	[ -f "$config" ] || continue
	file=${config##*/}
	name=${file##/}
	[ -f "/var/run/config.check/$name" ] && continue
	uci show "$name" >"/var/run/config.check/$name" 2>/dev/null
done
if [ -f /var/run/config.md5 ]; then
	cd /var/run/config.check
	md5sum -c /var/run/config.md5 2>/dev/null | sed -n 's/: FAILED$//p' | while read -r changed; do
		ubus call service event "{ \"type\": \"config.change\", \"data\": { \"package\": \"${changed##*/}\" }}"
	done
fi
md5sum /var/run/config.check/* >/var/run/config.md5 2>/dev/null
rm -rf /var/run/config.check
EOF
  chmod 0755 "$r/sbin/reload_config"
  # The package managers' own settings, for ARCH, as OpenWrt ships them:
  # opkg checks the signature of each feed's index; the feeds of one's own
  # go in customfeeds, which hold only a comment.
  printf 'DISTRIB_ID='"'"'OpenWrt'"'"'\nDISTRIB_ARCH='"'"'%s'"'"'\n' "$arch" >"$r/etc/openwrt_release"
  printf '%s\n' 'dest root /' 'dest ram /tmp' 'lists_dir ext /var/opkg-lists' \
    'option overlay_root /overlay' 'option check_signature 1' \
    'arch all 1' 'arch noarch 1' "arch $arch 10" >"$r/etc/opkg.conf"
  mkdir -p "$r/etc/opkg/keys" "$r/usr/lib/opkg" "$r/etc/apk/keys" "$r/etc/apk/repositories.d"
  printf '%s\n' '# add your custom package feeds here' '#' \
    '# src/gz example_feed_name http://www.example.com/path/to/files' >"$r/etc/opkg/customfeeds.conf"
  printf '%s\n' '# add your custom package feeds here' '#' \
    '# http://www.example.com/path/to/files/packages.adb' >"$r/etc/apk/repositories.d/customfeeds.list"
  echo "$arch" >"$r/etc/apk/arch"
  # The image's own key for its feeds, beside which the client's go.
  "$openwrt_tools/bin/usign" -G -s "$openwrt_work/image.usign.key" -p "$openwrt_work/image.usign.pub" -c "image's key"
  cp "$openwrt_work/image.usign.pub" "$r/etc/opkg/keys/$("$openwrt_tools/bin/usign" -F -p "$openwrt_work/image.usign.pub").pub"
  openssl ecparam -name prime256v1 -genkey -noout 2>/dev/null | openssl ec -pubout -out "$r/etc/apk/keys/openwrt-image.pem" 2>/dev/null
}

# openwrt_web PASSWORD: the web interface, as a router's image has it, in
# $openwrt: what .ci/beds/openwrt/web built from OpenWrt's sources (ucode, rpcd
# and its plugins, uhttpd and its plugins, luci-base and its theme), with
# OpenWrt's own init scripts and configurations of rpcd and uhttpd, both
# enabled. rpcd's root login checks PASSWORD, by its hash in /etc/shadow.
# uhttpd listens on loopback alone, in the receiver's network, at port 80.
# The image's package database lists luci-base and the ucode module that
# the page's plugin imports (resolv), which it holds, so that a
# package that depends on them installs: opkg's now, apk's in
# $openwrt_work/in/luci-base.installed, for openwrt_apk_db.
# shellcheck disable=SC2034 # for the cases
openwrt_wan_address=192.0.2.7 openwrt_lan_address=192.168.1.1
openwrt_web() {
  local r=$openwrt web
  web=$("$common_root/.ci/beds/openwrt/web")
  cp -a "$web/." "$r/"
  rm "$r/usr/bin/po2lmo"
  cp -a "$(openwrt_sources)/web/." "$r/"
  ln -s ../usr/sbin/rpcd "$r/sbin/rpcd"
  ln -s ../bin/uhttpd "$r/usr/sbin/uhttpd"
  ln -s ../init.d/rpcd "$r/etc/rc.d/S12rpcd"
  ln -s ../init.d/uhttpd "$r/etc/rc.d/S50uhttpd"
  printf 'root:%s:20000:0:99999:7:::\n' "$(openssl passwd -6 "$1")" >"$r/etc/shadow"
  chmod 0600 "$r/etc/shadow"
  # What the packages of uhttpd's ubus plugin and of luci-base set when they
  # are installed; and loopback alone, without TLS.
  printf '%s\n' 'uci set uhttpd.main.ubus_prefix=/ubus' \
    "uci add_list uhttpd.main.ucode_prefix='/cgi-bin/luci=/usr/share/ucode/luci/uhttpd.uc'" \
    'uci delete uhttpd.main.listen_http' 'uci delete uhttpd.main.listen_https' \
    'uci add_list uhttpd.main.listen_http=127.0.0.1:80' 'uci commit uhttpd' >"$r/etc/uci-defaults/10_lab-uhttpd"
  # The router's networks, which the page offers for an account, and
  # whose addresses it compares: netifd brings up the wan with a public
  # address and the lan with a private one, each on a veth of the
  # receiver's network whose other end is up. wan6's protocol handler is
  # not here: netifd leaves it down, as it would a wan6 with no DHCPv6.
  # The loopback is the receiver's, which netifd would take down as it
  # claims the device: the router's own loopback interface is left out.
  printf '%s\n' "config interface 'lan'" "	option device 'lan0'" "	option proto 'static'" \
    "	option ipaddr '$openwrt_lan_address'" "	option netmask '255.255.255.0'" '' \
    "config interface 'wan'" "	option device 'wan0'" "	option proto 'static'" \
    "	option ipaddr '$openwrt_wan_address'" "	option netmask '255.255.255.0'" '' \
    "config interface 'wan6'" "	option device 'wan0'" "	option proto 'dhcpv6'" >"$r/etc/config/network"
  local device
  for device in lan0 wan0; do
    box_net_run receiver ip link show "$device" >/dev/null 2>&1 && continue
    box_net_run receiver ip link add "$device" type veth peer name "$device-far"
    box_net_run receiver ip link set "$device-far" up
  done
  # An image has one package manager, which LuCI's software page finds by
  # its program.
  rm "$r/$(manager_word usr/bin/apk bin/opkg)"
  # The router's own resolver, as OpenWrt's dnsmasq serves it: the check's
  # name server on loopback (dns_start).
  echo 'nameserver 127.0.0.1' >"$r/etc/resolv.conf"
  local package
  : >"$openwrt_work/in/luci-base.installed"
  for package in luci-base ucode-mod-resolv; do
    printf '%s\n' "Package: $package" 'Version: 24.10' 'Status: install user installed' 'Architecture: all' '' \
      >>"$r/usr/lib/opkg/status"
    # apk tells packages apart by this sum, which each needs of its own.
    printf '%s\n' "C:Q1$(printf '%s' "$package" | openssl dgst -sha1 -binary | base64)" "P:$package" \
      'V:24.10' 'A:noarch' 'S:1' 'I:1' "T:$package" 'U:' 'L:' "o:$package" '' \
      >>"$openwrt_work/in/luci-base.installed"
  done
}

# openwrt_apk_db: apk's database, which a router's image has from the start;
# with luci-base when openwrt_web laid it out.
openwrt_apk_db() {
  in_openwrt /usr/bin/apk add --quiet --initdb --no-network
  [ -f "$openwrt_work/in/luci-base.installed" ] || return 0
  in_openwrt /bin/sh -c "cat /mnt/in/luci-base.installed >>/lib/apk/db/installed &&
    sed -n 's/^P://p' /mnt/in/luci-base.installed >/etc/apk/world"
}

# openwrt_boot: boots the root; catatonit, as PID 1, leaves no process
# behind, so the box ends with KILL at once. Booted in a case, with
# $openwrt_keep set, it outlives the case.
openwrt_boot() {
  forget_datagrams
  # shellcheck disable=SC2016
  box_start openwrt --net-of receiver ${openwrt_keep:+--keep} --stop KILL --limit 3600 bash -c '
    set -e
    r=$1 work=$2 multiarch=$3
    mount -t tmpfs -o mode=0755 dev "$r/dev"
    for node in null zero random urandom tty; do
      touch "$r/dev/$node"
      mount --bind "/dev/$node" "$r/dev/$node"
    done
    mount -t tmpfs -o mode=1777 tmp "$r/tmp"
    mount -t proc proc "$r/proc"
    # The network devices of the receiver network, which netifd reads.
    mount -t sysfs sysfs "$r/sys"
    mount --bind -o ro "/usr/lib/$multiarch" "$r/usr/lib/$multiarch"
    mount --bind -o ro "$work/in" "$r/mnt/in"
    exec chroot "$r" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LD_LIBRARY_PATH=/usr/lib \
      HOME=/root /mnt/in/catatonit -- /bin/sh /mnt/in/boot
  ' - "$openwrt" "$openwrt_work" "$openwrt_multiarch"
  wait_for 20 openwrt_booted || { cat "$openwrt_work/openwrt.log" >&2; fail "the OpenWrt root did not boot"; }
}
openwrt_booted() { in_openwrt test -f /tmp/booted 2>/dev/null; }

in_openwrt() {
  box_run openwrt /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LD_LIBRARY_PATH=/usr/lib HOME=/root "$@"
}

# openwrt_pids [NAME]: the live processes of the booted root, as this machine
# numbers them; only those whose command is NAME, when it is given.
openwrt_pids() {
  local dir comm
  for dir in /proc/[0-9]*; do
    if [ -n "${1-}" ]; then
      read -r comm 2>/dev/null <"$dir/comm" || continue
      [ "$comm" = "$1" ] || continue
    fi
    [ "$(readlink "$dir/root" 2>/dev/null)" = "$openwrt" ] && echo "${dir#/proc/}"
  done
  return 0
}

# The accounts of ddns-client on the router, as the openwrt and luci checks
# set, apply and look at them.

# The accounts: home's password has what a shell would take apart.
# shellcheck disable=SC2034 # for the checks
password_home='a b$c #d"e'\''f'
# shellcheck disable=SC2034
password_work=sekret

# publish RELEASE: RELEASE's feed is what the web server serves, as a web
# server publishes a release's openwrt/ folder.
publish() { web_publish "$1/openwrt" ddns-client.usign.pub ddns-client.pem "$arch"; }

# feed_openwrt WORK [PASSWORD]: a router root for $manager and this machine's
# architecture ($arch), in WORK, booted, and the lab's web server publishing
# this commit's release ($release_dir); with the web interface and root's
# PASSWORD when it is given (openwrt_web).
feed_openwrt() {
  checked_release_files "$common_root/build/openwrt-check/files"
  rm -rf "$1"
  openwrt_prepare "$1"
  arch=$(machine_openwrt_arch)
  openwrt_root "$manager" "$arch"
  [ -z "${2-}" ] || openwrt_web "$2"
  openwrt_boot
  web_start
  publish "$release_dir"
  [ "$manager" = opkg ] || openwrt_apk_db
}

# feed_key: the fingerprint of the key that $manager trusts for the feed,
# as the release's FINGERPRINTS gives it: usign's, or the apk key file's sum.
feed_key() {
  if [ "$manager" = opkg ]; then fingerprint openwrt/ddns-client.usign.pub usign; else
    fingerprint openwrt/ddns-client.pem sha256sum; fi
}
# readme_feed TEXT [KEY]: the README's block that holds TEXT, with the feed
# at FEED, and KEY, by default feed_key, as the one that the service
# publishes.
readme_feed() {
  readme_block "$1" | sed -e "s|^FEED=[^ ]*|FEED=http://127.0.0.1:$web_port|" -e "s|^KEY=[^ ]*|KEY=${2:-$(feed_key)}|"
}
# manager_word OPKG APK: OPKG under opkg, APK under apk.
manager_word() { if [ "$manager" = opkg ]; then echo "$1"; else echo "$2"; fi; }
# readme_install [KEY]: the README's install lines for $manager.
# shellcheck disable=SC2120 # the wrong key's case gives KEY
readme_install() { readme_feed "$(manager_word /etc/opkg/ddns-client.conf /etc/apk/repositories.d/ddns-client.list)" "$@"; }
# feed_files: where $manager keeps the feed's line and each key that the
# release publishes: opkg-key names a key's file by its fingerprint.
feed_files() {
  local key
  if [ "$manager" = opkg ]; then
    echo /etc/opkg/ddns-client.conf
    for key in "$release_dir"/openwrt/*.usign.pub; do echo "/etc/opkg/keys/$("$openwrt_tools/bin/usign" -F -p "$key").pub"; done
  else
    echo /etc/apk/repositories.d/ddns-client.list
    for key in "$release_dir"/openwrt/*.pem; do echo "/etc/apk/keys/${key##*/}"; done
  fi
}
# package_files: the files that $manager says ddns-client holds.
package_files() {
  if [ "$manager" = opkg ]; then in_openwrt /bin/opkg files ddns-client | tail -n +2
  else in_openwrt /usr/bin/apk info -qL ddns-client | sed 's|^|/|'; fi
}
# The README's lines for the client, then its line for the web page.
readme_install_page() {
  readme_install
  readme_block "install luci-app-ddns-client" | grep "^$manager "
}
readme_upgrade() { readme_block "$manager upgrade" | grep "$manager upgrade"; }
# Without a web server: $manager's lines.
readme_local() { readme_feed "$(manager_word 'opkg-key verify' 'apk add ./ddns-client-')"; }

# instance_pid ACCOUNT: the PID of the account's client, as procd has it;
# empty when procd runs no such instance.
instance_pid() {
  local services
  services=$(in_openwrt /bin/ubus call service list '{"name":"ddns-client"}')
  in_openwrt /usr/bin/jsonfilter -s "$services" -e "@['ddns-client'].instances['$1'].pid" || true
}
has_instance() { [ -n "$(instance_pid "$1")" ]; }
# client_of ACCOUNT: the PID of the account's client, which what procd runs
# for it (instance_pid) starts, and starts again; empty when none runs.
client_of() {
  local instance
  instance=$(instance_pid "$1")
  [ -n "$instance" ] || return 0
  # shellcheck disable=SC2016 # for the router's shell
  in_openwrt /bin/sh -c 'for stat in /proc/[0-9]*/stat; do
    read -r pid comm _ parent _ <"$stat" 2>/dev/null || continue
    [ "$parent" = "$1" ] && [ "$(readlink "/proc/$pid/exe")" = /usr/bin/ddns-client ] && echo "$pid"
  done; true' - "$instance"
}
# named_client: this commit's static client for this machine, built once in
# $work, whose update server is the name update.ddns.lab, which no name
# server of the lab answers: each of its runs fails its lookup and ends, as
# in an outage.
named_client() {
  local cpu settings
  cpu=$(machine_cpu)
  mapfile -t settings < <(device_settings "$cpu")
  build_client "$work/named-client" static "${settings[@]}" -DUPDATE_HOST=update.ddns.lab \
    "-DUPDATE_PORT=$lab_port" -DDDNS_BUILD_TEST_CLIENTS=OFF
  echo "$work/named-client/ddns-client"
}
# clients_of KIND: every account's client from now on is KIND: named (the
# named_client, whose lookups fail) or packaged (the package's own, kept
# as the first named swap found it); the service is stopped for the swap
# and started again.
clients_of() {
  local named
  [ "$1" != named ] || named=$(named_client)
  in_openwrt /etc/init.d/ddns-client stop
  if [ "$1" = named ]; then
    cp "$openwrt/usr/bin/ddns-client" "$work/ddns-client.packaged"
    cp "$named" "$openwrt/usr/bin/ddns-client"
  else
    cp "$work/ddns-client.packaged" "$openwrt/usr/bin/ddns-client"
  fi
  in_openwrt /etc/init.d/ddns-client start
}
# The clients: the init script, run by procd for a trigger, has the same
# name, so a client is told by its program.
is_client() { [[ $(readlink "/proc/$1/exe" 2>/dev/null || true) == */bin/ddns-client* ]]; }
client_pids() {
  local pid
  for pid in $(openwrt_pids ddns-client); do
    ! is_client "$pid" || echo "$pid"
  done
}
clients() { client_pids | wc -l; }
no_clients() { [ "$(clients)" -eq 0 ]; }
installed_version() { { in_openwrt /usr/bin/ddns-client -V 2>&1 || true; } | sed -n 's/^Wersja //p'; }
# expect_accounts [DOMAIN]: the datagrams of home (at DOMAIN, dom.example) and
# work.
# shellcheck disable=SC2120 # the checks give DOMAIN
expect_accounts() {
  expect_account home jan "$password_home" "${1:-dom.example}"
  expect_account work anna "$password_work" biuro.example.com
}

# uci_set SETTING...: each SETTING (ddns-client.SECTION[.OPTION]=VALUE) set,
# as a user types it, one argument each, whatever it holds.
uci_set() {
  local setting
  for setting in "$@"; do in_openwrt /sbin/uci set "ddns-client.$setting"; done
}
uci_apply() {
  in_openwrt /sbin/uci commit ddns-client
  in_openwrt /sbin/reload_config
}
# procd runs the reload that a change asks for this long after it
# (procd.sh's PROCD_RELOAD_DELAY, 1000 ms), with nothing to show that it is
# pending; and the margin over it, for the init script to have started.
procd_reload_delay=1 procd_reload_margin=0.5
# reloaded: procd has run the reload that the last change asked for; a
# stop before then is undone by it.
reloaded() {
  sleep "$(awk -v d="$procd_reload_delay" -v m="$procd_reload_margin" 'BEGIN { print d + m }')"
  wait_for 10 no_init_script || fail "the init script still runs, 10 s after the reload"
}
# The init script runs through rc.common; what runs each account's client
# has the same name too.
no_init_script() { [ -z "$(openwrt_pids ddns-client | while read -r pid; do
  ! grep -qa init.d/ddns-client "/proc/$pid/cmdline" 2>/dev/null || echo "$pid"; done)" ]; }

# running_accounts: a client for each enabled account runs, started now if
# they do not, so that a case finds them whatever ran before it.
running_accounts() {
  local count
  count=$(enabled_accounts)
  [ "$(clients)" -eq "$count" ] && return 0
  forget_datagrams
  in_openwrt /etc/init.d/ddns-client start
  wait_for 10 all_sent "$count" || fail "$(clients) clients, and $(count_datagrams) datagrams, after start"
}
enabled_accounts() {
  local all
  all=$(in_openwrt /sbin/uci show ddns-client)
  echo $(($(grep -c '^ddns-client\.[^.]*=account$' <<<"$all") - $(grep -c "\.enabled='0'$" <<<"$all")))
}
all_sent() { [ "$(clients)" -eq "$1" ] && [ "$(count_datagrams)" -ge "$1" ]; }

# in_openwrt_sh NAME LINES: LINES, shell lines, as the router's root types
# them (logged).
in_openwrt_sh() { logged "$manager-$1" in_openwrt /bin/sh -c "$2"; }

# bad_accounts: the rows of bad-accounts, each as
#   option|value|reason|browser
# with the value as printf %b reads it; a line break in it as \n, and a
# value that the table gives by the schema's limits made. A reason "type"
# is the init script's for a value not of the option's type in the account
# schema: "OPTION 'VALUE' is not TYPE", or for a password, whose value it
# never shows, "password is not TYPE".
bad_accounts() {
  local option value reason how type count
  grep -v '^#' "$common_root/.ci/beds/openwrt/bad-accounts" | while IFS='|' read -r option value reason how; do
    type=$(schema_type "$option")
    case $value in
      *'*over')
        # The fewest of the text whose bytes are more than maxlength(N).
        value=${value%'*over'}
        count=$(($(sed -n 's/^maxlength(\([0-9]*\))$/\1/p' <<<"$type") / $(printf '%b' "$value" | wc -c) + 1))
        value=$(for ((; count > 0; count--)); do printf '%s' "$value"; done)
        ;;
      below) value=$(($(sed -n 's/.*range(\([0-9]*\),.*/\1/p' <<<"$type") - 1)) ;;
      above) value=$(($(sed -n 's/.*range([0-9]*,\([0-9]*\)).*/\1/p' <<<"$type") + 1)) ;;
    esac
    if [ "$reason" = type ]; then
      reason="$option$([ "$option" = password ] || printf " '%b'" "$value") is not $type"
    fi
    printf '%s|%s|%s|%s\n' "$option" "$value" "$reason" "$how"
  done
}
# schema_type OPTION: OPTION's type in the account schema, as the packages
# hold it (scripts/account-schema).
schema_type() { "$common_root/scripts/account-schema" | sed -n "s/^$1:\([^:]*\).*/\1/p"; }

# password_file ACCOUNT: where the router keeps ACCOUNT's password.
password_file() { echo "/etc/ddns-client/$1.password"; }

# bad_account ACCOUNT OPTION VALUE: ACCOUNT, good but for OPTION, which is
# VALUE (printf %b's escapes; unset when empty), not yet applied; set_bad:
# the same, applied. The password is set with uci, which the service moves
# to the account's file.
bad_account() {
  in_openwrt /sbin/uci -q delete "ddns-client.$1" || true
  in_openwrt rm -f "$(password_file "$1")"
  uci_set "$1=account" "$1.login=ala" "$1.password=haslo" "$1.domain=zly.example"
  if [ -n "$3" ]; then
    uci_set "$1.$2=$(printf '%b' "$3")"
  else
    in_openwrt /sbin/uci -q delete "ddns-client.$1.$2" || true
  fi
}
set_bad() {
  bad_account "$@"
  uci_apply
}
openwrt_logged() { [[ $(in_openwrt /sbin/logread) == *"$1"* ]]; }

# openwrt_report: what a failed case shows of the router: procd's view of
# the service, and the end of the log.
openwrt_report() {
  in_openwrt /bin/ubus call service list '{"name":"ddns-client"}' 2>&1 || true
  in_openwrt /sbin/logread 2>&1 | tail -30 || true
}

# two_accounts: the accounts home (verbose, every 5 minutes, on wan) and
# work (every 10, on lan) set with uci and started; each sends its update.
two_accounts() {
  uci_set home=account home.login=jan "home.password=$password_home" home.domain=dom.example \
    home.interval=5 home.verbose=1
  uci_set work=account work.login=anna "work.password=$password_work" \
    work.domain=biuro.example.com work.interval=10 work.interface=lan
  uci_apply
  # reload_config has not seen this configuration before: it takes its sums
  # and sends nothing, as on a router after an install. start starts it.
  expect_accounts
  forget_datagrams
  in_openwrt /etc/init.d/ddns-client start
  expect_datagrams 1 10 home work
  [ "$(clients)" -eq 2 ] || fail "$(clients) clients, not 2"
}

# tampered_feeds: copies of the newer release's feed ($newer), in
# WORK/CASE, each changed in one way, which the manager must refuse.
tampered_feeds() {
  local ipk=ddns-client_$newer_version-1_$arch.ipk apk=ddns-client-$newer_version-r1.apk
  lab_release_keys "$work/other-keys"
  (
    # Each index changed after it was signed: one letter of the description.
    tampered changed-index
    sed -i 's/^Description: Dynamic/Description: dynamic/' Packages
    gzip -n -9 <Packages >Packages.gz
    # packages.adb is "ADBd" and a raw deflate stream.
    python3 - packages.adb <<'EOF'
import sys, zlib
name = sys.argv[1]
data = open(name, 'rb').read()
body = zlib.decompressobj(-15).decompress(data[4:])
changed = body.replace(b'Dynamic DNS client', b'dynamic DNS client', 1)
assert data[:4] == b'ADBd' and changed != body
deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
open(name, 'wb').write(data[:4] + deflate.compress(changed) + deflate.flush())
EOF
    # The packages are not the ones that the indexes name: the old
    # release's, signed by the same keys, under the new names.
    tampered other-package
    cp "$release_dir/openwrt/$arch/ddns-client_${version}-1_$arch.ipk" "$ipk"
    cp "$release_dir/openwrt/$arch/ddns-client-${version}-r1.apk" "$apk"
    # The indexes signed by other keys.
    tampered other-key
    "$openwrt_tools/bin/usign" -S -m Packages -s "$work/other-keys/usign.key" -x Packages.sig
    rm packages.adb
    apk_run "$openwrt_tools" mkndx --quiet --allow-untrusted --sign-key "$work/other-keys/apk.rsa" \
      --output packages.adb "$apk"
  )
}

# tampered CASE: a copy of the newer release, in WORK/CASE, to change; in
# its feed's folder.
tampered() {
  rm -rf "${work:?}/$1" && mkdir -p "$work/$1"
  cp -a "$newer/openwrt" "$work/$1/"
  cd "$work/$1/openwrt/$arch" || exit
}

# The web interface in a browser, for the luci and software checks: the
# check sets $stage_name, $root_password and $viewer_password.
#
#   luci_openwrt WORK SHOTS           in setup_file: a router root in WORK
#                                    with the web interface (feed_openwrt),
#                                    uhttpd answering, and the browser's
#                                    box; screenshots go in SHOTS
#   browse SHOT ACTION [ARGUMENT...]  ACTION of .ci/beds/browser/luci.mjs
#   shown JQ                          what the page showed, through jq

luci_openwrt() {
  [ "$(id -u)" -eq 0 ] || fail "needs root, for the namespaces of the OpenWrt root"
  [ -d "$common_root/.ci/beds/browser/node_modules/playwright-core" ] ||
    fail "no playwright-core in .ci/beds/browser: run .ci/run --setup $stage_name"
  export work=$1 shots=$2 release_dir arch
  rm -rf "$shots"
  mkdir -p "$shots"
  feed_openwrt "$work" "$root_password"
  wait_for 20 uhttpd_answers || fail "uhttpd does not answer on the router's loopback"
  # The browser's box, in the router's network: whatever it starts ends
  # with it.
  box_start browser --net-of receiver --keep --limit 3600 sleep infinity
}

uhttpd_answers() { box_run receiver wget -q -O /dev/null http://127.0.0.1/ 2>/dev/null; }

# browse SHOT ACTION [ARGUMENT...]: ACTION of .ci/beds/browser/luci.mjs, by
# chromium in the router's network, logged in as root; its screenshot is
# $shots/SHOT.png. What the page showed, as JSON, is in $browsed.
browse() { page "$@" || fail "the page: $(cat "$work/browser.err"); screenshot $shots/$1.png"; }
# page SHOT ACTION [ARGUMENT...]: the same, which fails without a word.
page() {
  local shot=$shots/$1.png
  shift
  browsed=$(box_run browser env LUCI_URL=http://127.0.0.1/ LUCI_USER=root LUCI_PASSWORD="$root_password" \
    LUCI_OTHER_USER=viewer LUCI_OTHER_PASSWORD="$viewer_password" SHOT="$shot" READY="$work/ready" \
    node "$common_root/.ci/beds/browser/luci.mjs" "$@" 2>"$work/browser.err")
  local status=$?
  # What the browser said of a page asked for again.
  grep -h 'asked again' "$work/browser.err" | while read -r line; do step "$line"; done
  return "$status"
}
# shown JQ: what jq's JQ says of what the page showed.
shown() { jq -r "$1" <<<"$browsed"; }

