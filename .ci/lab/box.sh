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
#         --limit SECONDS how long it may live ($box_limit, 900)
#         --keep         outlives the case that starts it, for the cases
#                        after it; the file's end stops it
#   box_launch NAME [--stop SIGNAL] [--limit SECONDS] [--keep] COMMAND...
#       COMMAND as it is, for a program that makes the namespaces itself
#       (systemd-nspawn): the leader is the first of its processes that is
#       in another PID namespace than this script.
#   box_run NAME [--timeout SECONDS] COMMAND...
#                             COMMAND in every namespace of the box, at its
#                             root; ended after SECONDS, if given
#   box_pid NAME              its leader, as this machine numbers it; fails
#                             when there is no such box or it has ended
#   box_net NAME              the path of its network namespace
#   box_net_run NAME COMMAND...  COMMAND in the box's network alone, with the
#                             machine's files and processes
#   box_forward NAME PORT TO  this machine's 127.0.0.1:PORT forwarded to TO
#                             on the box's loopback, until the script ends
#                             (at_exit); for a developer's own browser
#   box_alive NAME            whether it still runs
#   box_stop NAME [SECONDS]   sends the leader its stop signal, and KILL after
#                             SECONDS (10): a PID namespace ends with its first
#                             process, and the kernel ends all the rest. Waits
#                             for the box, and reaps what it started.
#   box_check                 fails, saying why, when a box has ended without
#                             box_stop: its time limit, or on its own
#   box_stop_mine             stops the boxes that this process started
#   box_stop_all              stops them all
#
# What a box prints goes into NAME.log in box_log_dir. A
# box's record is a file in $box_records, so that a box that a bats file
# starts for all its cases (setup_file) is seen by each case, which runs in
# a process of its own; only the process that started a box can reap it.
# A box never holds bats's file descriptor 3, for which bats would wait.
#
# When .ci/run names a folder in DDNS_BOXES, each running box has a file
# there, named by its leader, holding its PID namespace, which its stop
# removes: .ci/run ends a box left running, and fails. Ending its leader
# ends every process in its namespace.

box_limit=900

# box_log_dir: the folder of the boxes' logs, and the lab's (logged):
# $box_logs, or else the script's scratch folder, or else the bats file's.
box_log_dir() { echo "${box_logs:-${scratch:-${BATS_FILE_TMPDIR:?}}}"; }

# box_records_dir: the folder of the records, made when first needed.
box_records_dir() {
  box_records=${box_records:-${BATS_FILE_TMPDIR:-${scratch:?}}/boxes}
  mkdir -p "$box_records"
}

# box_record NAME: NAME's record, one line: the PID that launched it, its
# leader's (- until it is known), its stop signal, its time limit, when it
# started and who owns it (the PID that reaps it, or "file"); fails when
# there is none. Read it with
#   read -r outer leader signal limit started owner <<<"$record"
box_record() {
  box_records_dir
  [ -f "$box_records/$1" ] || return 1
  cat "$box_records/$1"
}
# box_leader NAME: the leader's PID of NAME's record; fails when there is
# none.
box_leader() {
  local record leader
  record=$(box_record "$1") || return 1
  read -r _ leader _ <<<"$record"
  echo "$leader"
}

box_start() {
  local name=$1 options=() join=() net=()
  shift
  while [ $# -gt 0 ]; do
    case $1 in
      --net) net=(--net sh -c 'ip link set lo up && exec "$@"' -) && shift ;;
      --net-of) join=(nsenter "--net=$(box_net "$2")") && shift 2 ;;
      --net-path) join=(nsenter "--net=$2") && shift 2 ;;
      --stop | --limit) options+=("$1" "$2") && shift 2 ;;
      --keep) options+=("$1") && shift ;;
      *) break ;;
    esac
  done
  # --kill-child: should unshare itself end, the box ends with it.
  box_launch "$name" "${options[@]}" "${join[@]}" unshare --pid --fork --kill-child --mount-proc \
    --mount --propagation private "${net[@]}" "$@"
}

box_launch() {
  local name=$1 signal=TERM limit=$box_limit owner=$BASHPID outer leader="" deadline log
  shift
  while [ $# -gt 0 ]; do
    case $1 in
      --stop) signal=$2 && shift 2 ;;
      --limit) limit=$2 && shift 2 ;;
      --keep) owner="file" && shift ;;
      *) break ;;
    esac
  done
  ! box_record "$name" >/dev/null || fail "box $name is already running"
  # Outside bats, boxes end before the clean-ups registered before the
  # first of them, such as the scratch folder's.
  [ -n "${BATS_VERSION-}" ] || $box_stop_registered || { at_exit box_stop_all && box_stop_registered=true; }
  log=$(box_log_dir)/$name.log
  timeout --kill-after=20 "$limit" "$@" >"$log" 2>&1 </dev/null 3>&- &
  outer=$!
  echo "$outer - $signal $limit $EPOCHSECONDS $owner" >"$box_records/$name"
  deadline=$((SECONDS + 30))
  until leader=$(box_first_inside "$outer"); do
    if ! box_process_runs "$outer" || [ "$SECONDS" -ge "$deadline" ]; then
      cat "$log" >&2
      box_stop "$name" 0
      fail "box $name did not start: $*"
    fi
    sleep 0.05
  done
  echo "$outer $leader $signal $limit $EPOCHSECONDS $owner" >"$box_records/$name"
  [ -z "${DDNS_BOXES-}" ] || echo "$(readlink "/proc/$leader/ns/pid") $name: $*" >"$DDNS_BOXES/$leader"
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

# box_ended NAME: why the box NAME, whose record there is, has ended.
box_ended() {
  local limit started lived
  read -r _ _ _ limit started _ <<<"$(box_record "$1")"
  lived=$((EPOCHSECONDS - started))
  if [ "$lived" -ge "$limit" ]; then
    echo "box $1 reached its time limit of $limit s and was ended"
  else
    echo "box $1 ended by itself, after $lived s; its log ends: $(tail -5 "$(box_log_dir)/$1.log" 2>/dev/null || true)"
  fi
}

box_pid() {
  local leader
  leader=$(box_leader "$1") || fail "no box $1"
  box_process_runs "$leader" || fail "$(box_ended "$1")"
  echo "$leader"
}
box_net() {
  local pid
  pid=$(box_pid "$1")
  echo "/proc/$pid/ns/net"
}
box_alive() {
  local leader
  leader=$(box_leader "$1") && box_process_runs "$leader"
}

box_net_run() {
  local net
  net=$(box_net "$1")
  shift
  nsenter --net="$net" "$@"
}

box_forward() {
  local net
  net=$(box_net "$1")
  # Outside the box, which has a /proc of its own: each connection's socat
  # enters its network by the leader's PID.
  socat "TCP-LISTEN:$2,bind=127.0.0.1,fork,reuseaddr" "EXEC:nsenter --net=$net socat STDIO TCP\\:127.0.0.1\\:$3" &
  at_exit "kill $!"
}

box_run() {
  local leader bound=()
  leader=$(box_pid "$1")
  shift
  [ "$1" != --timeout ] || { bound=(timeout "$2") && shift 2; }
  "${bound[@]}" nsenter --target "$leader" --all --root --wd "$@"
}

box_stop() {
  local name=$1 grace=${2:-10} deadline record outer leader signal owner
  box_records_dir
  record=$(box_record "$name") || return 0
  read -r outer leader signal _ _ owner <<<"$record"
  if [ "$leader" != - ]; then
    kill -s "$signal" "$leader" 2>/dev/null || true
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
  [ "$owner" != "$BASHPID" ] || wait "$outer" 2>/dev/null || true
  rm -f "$box_records/$name"
}

# box_process_runs PID: whether PID runs; a zombie, ended but not yet
# reaped, does not.
box_process_runs() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

box_check() {
  local record name status=0
  box_records_dir
  for record in "$box_records"/*; do
    [ -f "$record" ] || continue
    name=${record##*/}
    box_process_runs "$(box_leader "$name")" || { echo "$(box_ended "$name")" >&2 && status=1; }
  done
  return "$status"
}

box_stop_mine() {
  local record owner
  box_records_dir
  for record in "$box_records"/*; do
    [ -f "$record" ] || continue
    read -r _ _ _ _ _ owner <"$record"
    [ "$owner" != "$BASHPID" ] || box_stop "${record##*/}" 5
  done
}

box_stop_all() {
  local record
  box_records_dir
  for record in "$box_records"/*; do
    [ -f "$record" ] && box_stop "${record##*/}" 5
  done
  return 0
}
box_stop_registered=false
