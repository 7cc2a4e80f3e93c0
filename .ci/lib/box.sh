# shellcheck shell=bash
# Systems under test, each in namespaces of its own: the one place where the
# lab starts one, finds its first process, runs a command inside it, and
# ends it by PID. Sourced by lab.sh.
#
#   box_start NAME [OPTION...] COMMAND...
#       COMMAND as the first process (the leader) of a PID namespace of its
#       own, with a mount namespace and a /proc of its own. Options:
#         --net          a network namespace of its own, with loopback alone
#         --net-of BOX   the network namespace of the box BOX
#         --net-path PATH the network namespace at PATH (/proc/PID/ns/net)
#         --stop SIGNAL  what box_stop sends the leader first (TERM)
#   box_launch NAME [--stop SIGNAL] COMMAND...
#       COMMAND as it is, for a program that makes the namespaces itself
#       (systemd-nspawn): the leader is the first of its processes that is
#       in another PID namespace than this script.
#   box_run NAME [--timeout SECONDS] COMMAND...
#                             COMMAND in every namespace of the box, at its
#                             root; ended after SECONDS, if given
#   box_pid NAME              its leader, as this machine numbers it
#   box_net NAME              the path of its network namespace
#   box_alive NAME            whether it still runs
#   box_stop NAME [SECONDS]   sends the leader its stop signal, and KILL after
#                             SECONDS (10): a PID namespace ends with its first
#                             process, and the kernel ends all the rest. Waits
#                             for the box, and reaps what it started.
#
# What a box prints goes into $box_logs/NAME.log ($scratch by default). A box
# lives at most $box_limit seconds (900), and every box still running is
# stopped when the script ends. When .ci/run names a folder in DDNS_BOXES,
# each running box has a file there, which its stop removes: .ci/run fails
# when a box outlives its check.

declare -A box_outer=() box_leader=() box_signal=()
box_limit=900

box_start() {
  local name=$1 signal=TERM join=() net=()
  shift
  while [ $# -gt 0 ]; do
    case $1 in
      --net) net=(--net sh -c 'ip link set lo up && exec "$@"' -) && shift ;;
      --net-of) join=(nsenter "--net=$(box_net "$2")") && shift 2 ;;
      --net-path) join=(nsenter "--net=$2") && shift 2 ;;
      --stop) signal=$2 && shift 2 ;;
      *) break ;;
    esac
  done
  # --kill-child: should unshare itself end, the box ends with it.
  box_launch "$name" --stop "$signal" "${join[@]}" unshare --pid --fork --kill-child --mount-proc \
    --mount --propagation private "${net[@]}" "$@"
}

box_launch() {
  local name=$1 signal=TERM outer
  shift
  [ "$1" != --stop ] || { signal=$2 && shift 2; }
  [ -z "${box_outer[$name]-}" ] || fail "box $name is already running"
  # Boxes end before the clean-ups registered before the first of them,
  # such as the scratch folder's.
  $box_stop_registered || { at_exit box_stop_all && box_stop_registered=true; }
  timeout --kill-after=20 "$box_limit" "$@" >"${box_logs:-$scratch}/$name.log" 2>&1 &
  outer=$!
  box_outer[$name]=$outer box_signal[$name]=$signal box_leader[$name]=""
  local deadline=$((SECONDS + 30))
  until box_leader[$name]=$(box_first_inside "$outer"); do
    if ! box_process_runs "$outer" || [ "$SECONDS" -ge "$deadline" ]; then
      cat "${box_logs:-$scratch}/$name.log" >&2
      box_stop "$name" 0
      fail "box $name did not start: $*"
    fi
    sleep 0.05
  done
  [ -z "${DDNS_BOXES-}" ] ||
    echo "$(readlink "/proc/${box_leader[$name]}/ns/pid") $name: $*" >"$DDNS_BOXES/${box_leader[$name]}"
}

# box_first_inside PID: the first process, PID or a descendant of it, that
# is in another PID namespace than this script.
box_first_inside() {
  local ours pid pids=$1 next
  ours=$(readlink /proc/$$/ns/pid)
  while [ -n "$pids" ]; do
    next=""
    for pid in $pids; do
      case $(readlink "/proc/$pid/ns/pid" 2>/dev/null || true) in
        "" | "$ours") next+=" $( (pgrep -P "$pid" || true) | tr '\n' ' ')" ;;
        *) echo "$pid" && return 0 ;;
      esac
    done
    pids=$next
  done
  return 1
}

box_pid() {
  [ -n "${box_leader[$1]-}" ] || fail "no box $1"
  echo "${box_leader[$1]}"
}
box_net() { echo "/proc/$(box_pid "$1")/ns/net"; }
box_alive() { [ -n "${box_leader[$1]-}" ] && box_process_runs "${box_leader[$1]}"; }

box_run() {
  local leader bound=()
  leader=$(box_pid "$1")
  shift
  [ "$1" != --timeout ] || { bound=(timeout "$2") && shift 2; }
  "${bound[@]}" nsenter --target "$leader" --all --root --wd "$@"
}

box_stop() {
  local name=$1 grace=${2:-10} outer leader deadline
  outer=${box_outer[$name]-}
  [ -n "$outer" ] || return 0
  leader=${box_leader[$name]}
  if [ -n "$leader" ]; then
    kill -s "${box_signal[$name]}" "$leader" 2>/dev/null || true
    deadline=$((SECONDS + grace))
    while box_process_runs "$leader" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
    kill -KILL "$leader" 2>/dev/null || true
    [ -z "${DDNS_BOXES-}" ] || rm -f "$DDNS_BOXES/$leader"
  fi
  # What launched the box may still be tidying up (systemd-nspawn), then
  # its process group ends.
  deadline=$((SECONDS + 10))
  while box_process_runs "$outer" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  kill -KILL -- "-$outer" 2>/dev/null || true
  wait "$outer" 2>/dev/null || true
  unset "box_outer[$name]" "box_leader[$name]" "box_signal[$name]"
}

# box_process_runs PID: whether PID runs; a zombie, ended but not yet
# reaped, does not.
box_process_runs() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

box_stop_all() {
  local name
  for name in "${!box_outer[@]}"; do box_stop "$name" 5; done
}
box_stop_registered=false
