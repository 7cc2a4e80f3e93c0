#!/usr/bin/env bats
# The package's network hooks on the Debian release DDNS_RELEASE (the stages
# network-up@CODENAME): when ifupdown, NetworkManager, systemd-networkd with
# networkd-dispatcher, or PPP brings a network up, each running account gets
# one update, and no other.
#
# The package of the last commit, built with the release's tools
# (debian-build.sh), installed by apt in that release booted with
# systemd-nspawn (.ci/beds/debian/driver.sh), on a tree that has all those systems
# installed and none of them started (.ci/beds/debian/tree RELEASE network): each
# case starts the one it puts to work, and leaves it stopped. The Debian box
# has a network of its own, the box "lan", whose one interface, eth0, is a
# veth into the receiver's network, where the other end, up0, has
# 192.0.2.1/24 and fd00:2::1/64. The Debian box's name server answers for the
# update host with 192.0.2.1, and the receiver takes the datagrams that come
# there: an update reaches it only while eth0 is up with an address.
#
# The accounts: "home", the plain timer; "work", an instance of the
# background unit; "quiet" and "hush", instances of the timer whose files
# opt out of these updates, in double and in single quotes; "off", an
# account file whose timer is not enabled. The
# timers' own schedule is moved an hour away, and the background unit's
# interval is hours, so every update in the check comes from the network.
#
# PPP: the kernel here has no PPP driver, so pppd cannot run. Its hook is
# called as pppd 2.4.9 and 2.5 have it called (through Debian's
# /etc/ppp/ip-up and run-parts): the six arguments, and PPP_IFACE,
# PPP_LOCAL and PPP_REMOTE alone in the environment, while eth0 has a
# point-to-point address as pppd gives one. The storm and the slow name
# server call every system's hook so, with what that system gives it.

setup_file() {
  [ "$(id -u)" -eq 0 ] || fail "needs root, for systemd-nspawn"
  rm -rf "$scratch" && mkdir -p "$scratch"
  release_tools "$release"
  local package
  commit_package
  debian_prepare --address 0.0.0.0 "$work" "$DDNS_UPDATE_PORT" "$DDNS_UPDATE_HOST" "$release" network
  cp "$package" "$work/in/"
  account_file "$work/in/account" home jan tajne dom.example
  account_file "$work/in/work.conf" work anna sekret biuro.example.com
  account_file "$work/in/quiet.conf" quiet ola cicho cisza.example
  account_file "$work/in/hush.conf" hush iza sza sza.example
  account_file "$work/in/off.conf" off ewa wylaczone off.example
  sed -i 's/^DDNS_INTERVAL=.*/DDNS_INTERVAL="ffff"/' "$work/in/work.conf"
  echo 'DDNS_NETWORK_UP="no"' >>"$work/in/quiet.conf"
  echo "DDNS_NETWORK_UP='no'" >>"$work/in/hush.conf"
  lan_start
  debian_stage system
  debian_want ddns-test-dns@192.0.2.1.service
  for timer in ddns-client.timer ddns-client@.timer; do
    debian_drop_in "$timer" '[Timer]\nOnBootSec=\nOnUnitActiveSec=1h'
  done
  # A container of a network of its own may configure it, as a machine's
  # network services do.
  debian_boot --keep --net-of lan --capability=CAP_NET_ADMIN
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
scratch=$common_root/build/network-up-check-$release
work=$scratch/lab
accounts=(home work quiet hush off)
hook_log=ddns-client-network-up
report() {
  debian_report
  box_run debian journalctl --no-pager -t "$hook_log" 2>&1 || true
  box_run debian ip address 2>&1 || true
}

@test "apt install: the hooks in place, the accounts running, nothing sent while eth0 is down" {
  local hook unit
  logged install on_debian sh -c "cd /mnt/in && apt install -y -q ./ddns-client_*.deb"
  for hook in /usr/libexec/ddns-client/network-up /etc/network/if-up.d/ddns-client \
    /etc/ppp/ip-up.d/ddns-client /usr/lib/NetworkManager/dispatcher.d/90-ddns-client \
    /usr/lib/networkd-dispatcher/routable.d/ddns-client; do
    [ "$(on_debian stat -c '%U:%G %a' "$hook")" = "root:root 755" ] ||
      fail "$hook is not root's with mode 0755: $(on_debian stat -c '%U:%G %a' "$hook")"
  done
  on_debian sh -c 'install -m 0600 /mnt/in/account /mnt/in/*.conf /mnt/in/password /mnt/in/*.password /etc/ddns-client/'
  # The resolver's file as the Debian box has it, for a cleanup to put back.
  on_debian cp /etc/resolv.conf /run/check-resolv.conf
  logged enable on_debian systemctl enable --now ddns-client.timer ddns-client@quiet.timer ddns-client@hush.timer \
    ddns-client-background@work.service
  for unit in ddns-client.timer ddns-client@quiet.timer ddns-client@hush.timer ddns-client-background@work.service; do
    debian_active "$unit" || fail "$unit is not running"
  done
  expect_no_update "the accounts started with eth0 down"
  skip_hook_lines
}

@test "ifupdown: ifup of a dual-stack stanza, then ifdown and ifup with a new address: one update per account each time" {
  needs "apt install: the hooks in place, the accounts running, nothing sent while eth0 is down"
  fresh
  on_debian sh -c 'printf "%s\n" "iface eth0 inet static" "    address 192.0.2.2/24" \
    "iface eth0 inet6 static" "    address fd00:2::2/64" >/etc/network/interfaces.d/eth0'
  logged ifup on_debian ifup eth0
  expect_updates 1 "ifup eth0"
  expect_hook_lines "$(updating "eth0 up (ifupdown inet static)")" \
    "$(standing "eth0 up (ifupdown inet6 static)")"
  logged ifdown on_debian ifdown eth0
  on_debian sed -i 's|192.0.2.2/24|192.0.2.3/24|' /etc/network/interfaces.d/eth0
  logged ifup-again on_debian ifup eth0
  expect_updates 2 "ifdown eth0, and ifup eth0 with 192.0.2.3"
  on_debian ip -4 -o address show dev eth0 | grep -q '192\.0\.2\.3/24' || fail "eth0 did not take 192.0.2.3"
  skip_hook_lines
  logged ifdown-last on_debian ifdown eth0
  on_debian rm /etc/network/interfaces.d/eth0
}

@test "ifupdown: ifup lo and ifup -a with only lo: no update" {
  needs "apt install: the hooks in place, the accounts running, nothing sent while eth0 is down"
  fresh
  # As Debian's installer writes it.
  on_debian sh -c 'printf "%s\n" "auto lo" "iface lo inet loopback" >/etc/network/interfaces.d/lo'
  # eth0 is up, so that an update would come if one were started.
  on_debian ip address add 192.0.2.2/24 dev eth0
  on_debian ip link set eth0 up
  # The first brings lo up, the second finds it so, and only calls the
  # hooks as "--all".
  logged ifup-lo on_debian ifup lo
  logged ifup-all on_debian ifup -a
  expect_no_update "ifup lo, and ifup -a"
  expect_hook_lines
  on_debian rm /etc/network/interfaces.d/lo
  eth0_down
}

@test "networkd with networkd-dispatcher: eth0 routable, then its link down and up: one update per account each time" {
  needs "apt install: the hooks in place, the accounts running, nothing sent while eth0 is down"
  fresh
  on_debian sh -c 'printf "%s\n" "[Match]" "Name=eth0" "[Network]" "Address=192.0.2.2/24" \
    >/etc/systemd/network/50-check.network'
  # networkd-dispatcher first, so that it sees eth0 become routable.
  logged start on_debian systemctl start networkd-dispatcher.service systemd-networkd.service
  expect_updates 1 "systemd-networkd configured eth0"
  expect_hook_lines "$(updating "eth0 up (networkd routable)")"
  on_debian ip link set eth0 down
  wait_for 10 link_seen_down || fail "networkd does not see eth0 go down"
  on_debian ip link set eth0 up
  expect_updates 2 "eth0's link down and up"
  skip_hook_lines
  on_debian systemctl stop networkd-dispatcher.service systemd-networkd.service systemd-networkd.socket
  on_debian rm /etc/systemd/network/50-check.network
  eth0_down
}

@test "NetworkManager: connection up, then a new address by device reapply: one update per account each time" {
  needs "apt install: the hooks in place, the accounts running, nothing sent while eth0 is down"
  fresh
  # Enabled, as a machine that runs it has it, with its dispatcher.
  logged start on_debian systemctl enable --now NetworkManager.service
  wait_for 30 on_debian nmcli -t general status >/dev/null || fail "NetworkManager does not answer"
  step "eth0 as NetworkManager sees it: $(on_debian nmcli -t -f DEVICE,TYPE,STATE device | grep '^eth0:' || true)"
  logged add on_debian nmcli connection add type ethernet ifname eth0 con-name check autoconnect no \
    ipv4.method manual ipv4.addresses 192.0.2.2/24 ipv6.method manual ipv6.addresses fd00:2::2/64
  logged up on_debian nmcli connection up check
  expect_updates 1 "nmcli connection up"
  expect_hook_lines "$(updating "eth0 up (NetworkManager up)")"
  ! on_debian test -x /etc/NetworkManager/dispatcher.d/01-ifupdown ||
    step "NetworkManager ran the ifupdown hooks too, through its 01-ifupdown, and they started nothing"
  logged modify on_debian nmcli connection modify check ipv4.addresses 192.0.2.3/24
  logged reapply on_debian nmcli device reapply eth0
  expect_updates 2 "nmcli device reapply with 192.0.2.3"
  expect_hook_lines "$(updating "eth0 up (NetworkManager reapply)")"
  logged delete on_debian nmcli connection delete check
  logged stop on_debian systemctl disable --now NetworkManager.service
  eth0_down
}

@test "PPP: ip-up as pppd runs it: one update per account" {
  needs "apt install: the hooks in place, the accounts running, nothing sent while eth0 is down"
  fresh
  # The link as pppd leaves it before it runs ip-up.
  on_debian ip address add 192.0.2.2 peer 192.0.2.1 dev eth0
  on_debian ip link set eth0 up
  timed_hook 1000 ppp_hook
  expect_updates 1 "ip-up for eth0"
  expect_hook_lines "$(updating "eth0 up (ppp ip-up 192.0.2.2)")"
  eth0_down
}

# systemd 257 was seen, now and then, to fail to start ddns-client.service
# when a hook started it within a second of its last run: "Failed to spawn
# executor: No such file or directory", result "resources". Its PID 1
# opens the unit's cgroup (O_PATH) to start the run right into it
# (clone3's CLONE_INTO_CGROUP), and that cgroup was gone. Here that
# opening fails so, by strace's fault injection on the Debian box's PID 1:
# PID 1 first looks for the cgroup (gone since the last run), makes it,
# and opens it, the second call on that path, whether it is in the
# unified hierarchy of cgroup v2 or, on a machine of cgroup v1 (such as
# the lab's), in its "unified" folder. The unit starts again a second
# later, and each account gets its update. systemd 252 forks the run and
# moves it into the cgroup afterwards: there is no such opening to fail.
@test "a start that systemd fails to spawn is started again, and the update comes" {
  needs "apt install: the hooks in place, the accounts running, nothing sent while eth0 is down"
  local version tracer log=$scratch/spawn-fails.strace
  version=$(on_debian systemctl --version | awk 'NR == 1 { print $2 }')
  [ "$version" -ge 257 ] || skip "systemd $version starts a run outside its cgroup, and moves it in"
  fresh
  strace -qq -p "$(box_pid debian)" -e trace=openat -P /sys/fs/cgroup/system.slice/ddns-client.service \
    -P /sys/fs/cgroup/unified/system.slice/ddns-client.service -e inject=openat:error=ENOENT:when=2 -o "$log" &
  tracer=$!
  traced() { grep -q '^TracerPid:[[:space:]]*[1-9]' "/proc/$(box_pid debian)/status"; }
  wait_for 10 traced || { kill "$tracer"; wait "$tracer" || true; fail "strace did not attach to the Debian box's PID 1"; }
  on_debian ip address add 192.0.2.2 peer 192.0.2.1 dev eth0
  on_debian ip link set eth0 up
  timed_hook 1000 ppp_hook
  expect_updates 1 "ip-up for eth0, whose first start of ddns-client.service failed to spawn"
  kill "$tracer"
  wait "$tracer" || true
  grep -q 'ENOENT.*(INJECTED)' "$log" || fail "PID 1 opened no cgroup of ddns-client.service: the fault was not injected"
  on_debian journalctl --no-pager -q -o cat -u ddns-client.service | grep -q "Failed to spawn executor" ||
    fail "no start of ddns-client.service failed to spawn: $(cat "$log")"
  eth0_down
}

@test "a storm of twenty events within two seconds: one update per account, no start limit hit" {
  needs "apt install: the hooks in place, the accounts running, nothing sent while eth0 is down"
  local unit result
  fresh
  on_debian ip address add 192.0.2.2/24 dev eth0
  on_debian ip link set eth0 up
  # Twenty calls, five from each system, a tenth of a second apart, each
  # one's time kept; each must end within a second.
  on_debian_hooks 'for i in 1 2 3 4 5; do
      for hook in ifupdown_hook networkmanager_hook networkd_hook ppp_hook; do
        (start=${EPOCHREALTIME/./}; $hook; echo "$hook $(( (${EPOCHREALTIME/./} - start) / 1000 ))" >>/run/check-storm) &
        sleep 0.1
      done
    done
    wait'
  expect_updates 1 "twenty events in two seconds"
  on_debian awk '$2 > 1000 { print; bad = 1 } END { exit bad }' /run/check-storm ||
    fail "hooks that took over a second in the storm: $(on_debian awk '$2 > 1000' /run/check-storm)"
  [ "$(hook_lines | grep -c 'stand for this event too')" -eq 19 ] || fail "not 19 calls of the storm in its burst"
  for unit in ddns-client.service ddns-client-background@work.service; do
    result=$(on_debian systemctl show -P Result "$unit")
    [ "$result" != start-limit-hit ] || fail "$unit hit its start limit"
  done
  debian_active ddns-client-background@work.service || fail "the background unit no longer runs"
  eth0_down
}

# A name server that takes every question and answers none, in place of the
# box's: an update then takes as long as the resolver waits.
@test "with a name server that does not answer, every hook returns within a second" {
  needs "apt install: the hooks in place, the accounts running, nothing sent while eth0 is down"
  local hook
  fresh
  on_debian systemctl stop ddns-test-dns@192.0.2.1.service
  on_debian sed -i 's/timeout:1/timeout:3/' /etc/resolv.conf
  box_start mute --net-of lan python3 -c 'import socket, time
s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
s.bind(("::1", 53))
while True:
    s.recv(512)'
  on_debian ip address add 192.0.2.2/24 dev eth0
  on_debian ip link set eth0 up
  for hook in ifupdown_hook networkmanager_hook networkd_hook ppp_hook; do
    timed_hook 1000 "$hook"
    burst_over
  done
  skip_hook_lines
  box_stop mute
  on_debian sed -i 's/timeout:3/timeout:1/' /etc/resolv.conf
  # The box's systemd (252) was seen now and then to fail to spawn the name
  # server just after its stop ("Failed to attach to cgroup", status
  # 219/CGROUP): the lab's own unit is started again until it runs.
  wait_for 10 name_server_started || fail "the name server does not start again"
  eth0_down
  # The background client found no server, and waits to be started again.
  on_debian systemctl restart ddns-client-background@work.service
}

# The Debian box's own /run hidden by an empty one, as a chroot or an image
# build has it.
@test "without a running systemd, as in a chroot: a hook does nothing, and says nothing" {
  needs "apt install: the hooks in place, the accounts running, nothing sent while eth0 is down"
  local output
  fresh
  on_debian ip address add 192.0.2.2/24 dev eth0
  on_debian ip link set eth0 up
  output=$(on_debian unshare --mount bash -c "mount -t tmpfs none /run && $(hooks) &&
    ifupdown_hook && networkmanager_hook && networkd_hook && ppp_hook" 2>&1) || fail "a hook failed: $output"
  [ -z "$output" ] || fail "the hooks said: $output"
  expect_no_update "each hook, called without a running systemd"
  expect_hook_lines
  eth0_down
}

@test "removed but not purged: an event sends nothing and logs no error" {
  needs "apt install: the hooks in place, the accounts running, nothing sent while eth0 is down"
  local output
  fresh
  logged remove on_debian apt-get remove -y -q ddns-client
  on_debian test -f /etc/network/if-up.d/ddns-client || fail "apt remove took the ifupdown hook, a conffile"
  on_debian sh -c 'printf "%s\n" "iface eth0 inet static" "    address 192.0.2.2/24" >/etc/network/interfaces.d/eth0'
  output=$(on_debian ifup eth0 2>&1) || fail "ifup failed after the removal: $output"
  [ -z "$output" ] || fail "ifup said after the removal: $output"
  output=$(on_debian_hooks ppp_hook 2>&1) || fail "the PPP hook failed after the removal: $output"
  [ -z "$output" ] || fail "the PPP hook said after the removal: $output"
  expect_no_update "ifup eth0 and ip-up, after apt remove"
  expect_hook_lines
  on_debian ifdown eth0
  on_debian rm /etc/network/interfaces.d/eth0
}

# lan_start: the Debian box's network, with eth0, a veth into the receiver's.
lan_start() {
  box_start lan --net --stop KILL --limit 3600 --keep sleep 3600
  in_receiver ip link add up0 type veth peer name eth0 netns "$(box_pid lan)"
  in_receiver ip address add 192.0.2.1/24 dev up0
  in_receiver ip address add fd00:2::1/64 dev up0 nodad
  in_receiver ip link set up0 up
}
in_receiver() { box_net_run receiver "$@"; }

on_debian() { box_run debian --timeout 60 "$@"; }
name_server_started() { on_debian systemctl start ddns-test-dns@192.0.2.1.service 2>/dev/null; }

# counts: each account's count, and then the count of all, in one line.
counts() {
  local name line=""
  for name in "${accounts[@]}"; do line+="$name=$(count_seen "$name") "; done
  echo "${line}all=$(count_datagrams)"
}

# expect_updates COUNT WHAT: after WHAT, an event, home and work send COUNT
# updates each, quiet, hush and off none, and nothing else comes once the
# hooks and what they started are done; then the burst is over, so that the
# next event is one of its own.
expect_updates() {
  local count=$1 want
  shift
  want="home=$count work=$count quiet=0 hush=0 off=0 all=$((2 * count))"
  wait_for 15 updates_came "$count" || true
  wait_for 10 settled || true
  [ "$(counts)" = "$want" ] || { lab_report; fail "after $*: $(counts), where $want was due"; }
  step "after $*: $(counts)"
  burst_over
}

# settled: no hook runs in the Debian box, and systemd holds no job of an
# account's unit: all that the last event started has sent what it sends.
settled() {
  ! on_debian pgrep -f /usr/libexec/ddns-client/network-up >/dev/null &&
    ! on_debian systemctl list-jobs --no-legend | grep -q ddns-client
}
# burst_over: the time of the last updates forgotten, as five seconds
# would forget it: the next call is an event of its own. The events here
# come faster than the hooks' burst lets a machine's come, and systemd
# refuses a unit's sixth start within ten seconds: the units' start counts
# are reset with it.
burst_over() { on_debian sh -c 'rm -f /run/ddns-client/network-up && systemctl reset-failed'; }

# updates_came COUNT: home and work have each sent COUNT updates or more.
updates_came() { [ "$(count_seen home)" -ge "$1" ] && [ "$(count_seen work)" -ge "$1" ]; }

# expect_no_update WHAT: after WHAT, once the hooks and what they started
# are done, nothing has come.
expect_no_update() {
  wait_for 10 settled || true
  [ "$(count_datagrams)" -eq 0 ] || { lab_report; fail "after $*: $(counts), where none was due"; }
  step "no update after $*"
}

# hook_lines: what the hooks said in the journal since the last call, with
# a burst's seconds as N.
hook_lines() {
  on_debian journalctl --no-pager -q -o cat -t "$hook_log" --cursor-file=/run/check-hook-cursor |
    sed 's/started [0-9]* s ago/started N s ago/'
}

# updating EVENT: the journal's lines for an event that updates the
# accounts, in the order systemd lists the units.
updating() {
  printf '%s\n' "$1: updating by ddns-client-background@work.service (try-restart)" \
    "$1: updating by ddns-client.service (start)" \
    "$1: /etc/ddns-client/hush.conf says DDNS_NETWORK_UP=\"no\"; not updating by ddns-client@hush.service" \
    "$1: /etc/ddns-client/quiet.conf says DDNS_NETWORK_UP=\"no\"; not updating by ddns-client@quiet.service"
}
# standing EVENT: the journal's line for an event within a burst.
standing() { echo "$1: the updates started N s ago stand for this event too"; }

expect_hook_lines() {
  local want
  want=$(printf '%s\n' "$@")
  [ "$(hook_lines)" = "$want" ] || fail "the hooks said in the journal:
$(hook_lines)
where this was due:
$want"
}
# The cursor moves on with each hook_lines; this takes what came before.
skip_hook_lines() { hook_lines >/dev/null; }

# timed_hook MAX_MS HOOK: runs HOOK (one of those below) in the Debian box,
# which must end with status 0 within MAX_MS milliseconds.
timed_hook() {
  local max=$1 start took status=0
  start=$(now_ms)
  on_debian_hooks "$2" || status=$?
  took=$(($(now_ms) - start))
  [ "$status" -eq 0 ] || fail "$2 ended with status $status"
  [ "$took" -le "$max" ] || fail "$2 took $took ms, over $max ms"
  step "$2 returned in $took ms"
}

# fresh: eth0 down with no address, and no network system running, as each
# case starts. A case that failed may have left one at work, and its
# burst still running: then this ends it too.
fresh() {
  forget_datagrams
  burst_over
  [ -n "$(on_debian ip -o address show dev eth0)" ] || [ -n "$(on_debian ls /etc/network/interfaces.d)" ] ||
    debian_active NetworkManager.service || debian_active systemd-networkd.service || return 0
  step "cleaning up after a case that failed"
  # NetworkManager, stopped with a connection up, leaves its own
  # resolv.conf, without the Debian box's name server: the connection goes
  # first, as the case would have taken it down, and the resolver's file is
  # the Debian box's again.
  on_debian sh -c 'nmcli connection delete check
    systemctl disable --now NetworkManager.service
    systemctl stop networkd-dispatcher.service systemd-networkd.service systemd-networkd.socket
    rm -f /etc/NetworkManager/system-connections/check.nmconnection /etc/systemd/network/50-check.network
    ifdown --force -a; rm -f /etc/network/interfaces.d/*
    cp /run/check-resolv.conf /etc/resolv.conf' >/dev/null 2>&1 || true
  eth0_down
  wait_for 10 settled || true
  burst_over
}

# eth0_down: eth0 as a case found it: no address, down.
eth0_down() {
  on_debian ip address flush dev eth0
  on_debian ip link set eth0 down
}

# Each system's hook, called as that system calls it, with the environment
# it gives and no other.
ifupdown_hook() {
  env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin IFACE=eth0 LOGICAL=eth0 \
    ADDRFAM=inet METHOD=static MODE=start PHASE=post-up VERBOSITY=0 /etc/network/if-up.d/ddns-client
}
networkmanager_hook() {
  env -i NM_DISPATCHER_ACTION=up DEVICE_IFACE=eth0 DEVICE_IP_IFACE=eth0 CONNECTION_ID=check \
    IP4_NUM_ADDRESSES=1 IP4_ADDRESS_0='192.0.2.2/24 0.0.0.0' \
    /usr/lib/NetworkManager/dispatcher.d/90-ddns-client eth0 up
}
networkd_hook() {
  env -i IFACE=eth0 STATE=routable AdministrativeState=configured OperationalState=routable \
    ADDR=192.0.2.2 IP_ADDRS=192.0.2.2 /usr/lib/networkd-dispatcher/routable.d/ddns-client
}
ppp_hook() {
  env -i PPP_IFACE=eth0 PPP_LOCAL=192.0.2.2 PPP_REMOTE=192.0.2.1 \
    /etc/ppp/ip-up.d/ddns-client eth0 /dev/ttyS0 115200 192.0.2.2 192.0.2.1 ''
}
hooks() { declare -f ifupdown_hook networkmanager_hook networkd_hook ppp_hook; }

# on_debian_hooks COMMAND: COMMAND, a shell line that may call the hooks
# above, in the Debian box.
on_debian_hooks() { on_debian bash -c "$(hooks); $1"; }

# link_seen_down: networkd no longer has eth0 routable.
link_seen_down() { [[ $(on_debian networkctl list --no-legend eth0) != *routable* ]]; }
