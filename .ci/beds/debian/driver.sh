# shellcheck shell=bash
# Boots the Debian tree of .ci/beds/debian/tree with systemd-nspawn, for the unit
# and package checks, as the box debian (box.sh); sourced by them, after
# lab.sh.
#
# A boot runs on an overlay: the cached tree below, read-only, and a stage
# directory of the check's above, which takes every write. So the tree stays
# as debootstrap made it, and booting the same stage again is a reboot of
# the same installed system. The overlay is mounted in a mount namespace of
# its own, which ends with the boot. The container joins the receiver's
# network (lab_start), loopback alone, where the receiver takes the
# datagrams; systemd-nspawn gives it its own /run, /tmp and PID 1, and the
# machine's services are never seen. What the check hands in (packages,
# trees) is bound read-only at /mnt/in.
#
#   debian_prepare [--address ADDRESS] WORK PORT HOST [RELEASE [KIND]]
#                                    once: the tree (of RELEASE, by default
#                                    the machine's; of KIND, as
#                                    .ci/beds/debian/tree takes it), and the lab
#                                    in WORK, with its receiver on PORT (at
#                                    ADDRESS, as lab_start takes it)
#   debian_stage NAME               a fresh stage; sets $stage and $units
#   debian_want UNIT...             units that the stage's boot starts
#   debian_drop_in UNIT TEXT        an administrator's drop-in for UNIT
#   debian_boot [--keep] [--net-of BOX] [OPTION...]
#                                    boots $stage, with more nspawn options;
#                                    with --keep, the boot outlives its case
#                                    (box.sh); in the network of BOX, the
#                                    receiver's unless told
#   debian_halt                     shuts it down, and waits for it
#   debian_run COMMAND...           runs COMMAND in $stage, not booted, with
#                                    the machine's network and name servers
#   debian_package_stage            the stage of the package checks
#   package_units_run WHEN           the package's units enabled and running,
#                                    and updates for both accounts
#   box_run debian COMMAND...       runs COMMAND in the running container
#   debian_report                   what the units and the boot said

debian_prepare() {
  local address=()
  [ "$1" != --address ] || { address=(--address "$2") && shift 2; }
  export debian_work=$1 debian_host=$3 debian_tree
  debian_tree=$("$(dirname "${BASH_SOURCE[0]}")/tree" ${4:+"$4"} ${5:+"$5"})
  lab_start "${address[@]}" "$debian_work" "$2"
}

# debian_stage NAME: an empty stage WORK/NAME, with what every boot needs:
# the resolver's files, pointing at the name server on ::1 alone so that the
# resolver must use IPv6, and the name server as a unit.
debian_stage() {
  export stage=$debian_work/$1 units
  units=$stage/etc/systemd/system
  rm -rf "$stage" "$stage.overlay"
  mkdir -p "$units/multi-user.target.wants" "$stage/etc/ddns-client"
  chmod 0700 "$stage/etc/ddns-client"
  printf 'nameserver ::1\noptions timeout:1 attempts:1\n' >"$stage/etc/resolv.conf"
  printf '127.0.0.1 localhost\n::1 localhost\n' >"$stage/etc/hosts"
  # The instance is the address that the name server gives for the host.
  # dnsmasq puts itself in the background only once it listens, so that
  # nss-lookup.target, and the units ordered after it, wait until it
  # answers, as they wait for the resolver of a real system.
  cat >"$units/ddns-test-dns@.service" <<EOF
[Unit]
Description=Name server on ::1 alone, answering for $debian_host with %i
Wants=nss-lookup.target
Before=nss-lookup.target

[Service]
Type=forking
PIDFile=/run/ddns-test-dns-%i.pid
ExecStart=/usr/sbin/dnsmasq --no-resolv --no-hosts --bind-interfaces --listen-address=::1 \\
  --interface=lo --port=53 --user=root --pid-file=/run/ddns-test-dns-%i.pid --address=/$debian_host/%i
EOF
}

debian_want() {
  local unit
  for unit in "$@"; do
    ln -sf "/etc/systemd/system/$unit" "$units/multi-user.target.wants/$unit"
  done
}

# debian_drop_in UNIT TEXT: a drop-in for UNIT in the stage's
# /etc/systemd/system, TEXT as printf reads it, as an administrator writes
# one.
debian_drop_in() {
  mkdir -p "$units/$1.d"
  printf "$2\n" >>"$units/$1.d/check.conf"
}

# A boot must leave the machine's own /tmp and /run alone: a systemd that
# took them for its own would empty them. A file in each, made before the
# boot, must still be there after it.
debian_sentinels() {
  local dir name
  name=ddns-debian-sentinel.$(sha256sum <<<"$debian_work" | cut -c1-12)
  for dir in /tmp /run; do
    case $1 in
      make) : >"$dir/$name" ;;
      check) [ -f "$dir/$name" ] || fail "a boot emptied the machine's $dir" ;;
      remove) rm -f "$dir/$name" ;;
    esac
  done
}

# debian_overlay: sets $overlay to a command that runs the command after
# it in a mount namespace of its own where the stage lies over the tree, at
# $stage.overlay/root. unshare execs it, and it execs the command.
debian_overlay() {
  mkdir -p "$stage.overlay/work" "$stage.overlay/root"
  # shellcheck disable=SC2016
  overlay=(unshare --mount --propagation private bash -c '
    set -e
    mount -t overlay overlay -o "lowerdir=$1,upperdir=$2,workdir=$3/work" "$3/root"
    shift 3
    exec "$@"
  ' - "$debian_tree" "$stage" "$stage.overlay")
}

debian_run() {
  debian_overlay
  "${overlay[@]}" systemd-nspawn --register=no --keep-unit --quiet -D "$stage.overlay/root" \
    --resolv-conf=bind-host --timezone=off --bind-ro="$debian_work/in:/mnt/in" "$@"
}

# debian_boot [--keep] [--net-of BOX] [OPTION...]: boots the stage and waits until systemd has
# finished starting up. systemd halts on SIGRTMIN+3, as systemd-nspawn
# sends it.
debian_boot() {
  local network keep=() net=receiver
  while :; do
    case ${1-} in
      --keep) keep=(--keep) && shift ;;
      --net-of) net=$2 && shift 2 ;;
      *) break ;;
    esac
  done
  debian_sentinels make
  forget_datagrams
  debian_overlay
  network=$(box_net "$net")
  box_launch debian --stop RTMIN+3 --limit 3600 "${keep[@]}" "${overlay[@]}" \
    systemd-nspawn --register=no --keep-unit --quiet -D "$stage.overlay/root" --boot \
    --network-namespace-path="$network" --resolv-conf=off --timezone=off \
    --console=passive --bind-ro="$debian_work/in:/mnt/in" "$@"
  wait_for 30 debian_booted || { cat "$debian_work/debian.log" >&2; fail "the Debian tree did not boot"; }
  box_run debian --timeout 120 systemctl is-system-running --wait >/dev/null || true
}
debian_booted() {
  local pid
  pid=$(box_pid debian)
  [ -S "/proc/$pid/root/run/systemd/private" ]
}

debian_halt() {
  box_alive debian || { box_stop debian; return 0; }
  box_stop debian 30
  debian_sentinels check
  debian_sentinels remove
}

debian_active() { box_run debian systemctl is-active --quiet "$1"; }

# debian_package_stage: the stage "system" of the package checks: its name
# server answers for the update host with 127.0.0.1, and its timers fire a
# second after they start and every two seconds or so, by an
# administrator's drop-ins that change nothing else.
debian_package_stage() {
  local timer
  debian_stage system
  debian_want ddns-test-dns@127.0.0.1.service
  for timer in ddns-client.timer ddns-client@.timer; do
    debian_drop_in "$timer" '[Timer]\nOnActiveSec=1s\nOnUnitActiveSec=2s\nRandomizedDelaySec=0\nAccuracySec=1s'
  done
}

# The units that the package checks enable: the timer and the background
# unit for the account "account", and an instance of each template for
# the account "work".
package_units=(ddns-client.timer ddns-client@work.timer ddns-client-background.service
  ddns-client-background@work.service)

# package_units_run WHEN: each of package_units is enabled and running,
# and from then on each background unit sends and each timer fires, so
# that each account's update comes three times. A unit may take its
# RestartSec to run: the Debian boxes' systemd 257 was seen, now and then, to
# fail to start one as it restarts units ("Failed to spawn executor: No
# such file or directory", result "resources"), and the unit's Restart=
# starts it again, as it would on a user's machine: a timer's run a
# second later, a background unit a minute later, its delay for every
# failure.
package_units_run() {
  local unit
  for unit in "${package_units[@]}"; do
    [ "$(box_run debian systemctl is-enabled "$unit")" = enabled ] || fail "$unit is not enabled $1"
    wait_for 75 debian_active "$unit" || fail "$unit is not running $1"
  done
  forget_datagrams
  expect_datagrams 3 60 account work
}

# What the units and the boot said, for a case that failed.
debian_report() {
  box_alive debian || return 0
  box_run debian systemctl --no-pager status 'ddns-client*' 2>&1 || true
  box_run debian journalctl --no-pager -n 40 2>&1 || true
  cat "$debian_work/debian.log" 2>/dev/null || true
}
