# shellcheck shell=bash
# The cases of a check. A check is a bats file, .ci/checks/NAME.bats, that
# sources lab.sh (which brings this); each @test in it is one case, whose
# body is one line that names a function:
#
#   @test "the WAN coming up sends one update per account" { lab_case wan; }
#   case_wan() {
#     needs accounts
#     ...
#   }
#
#   lab_case ID [ARG...]  runs case_ID ARG... as this case; whether it passed
#                         is kept, for the cases that need it
#   needs CASE...         each CASE ("ID [ARG...]", one word each) must have
#                         passed: when one failed or was skipped, this case
#                         is skipped, saying which; when one has not run,
#                         because a filter left it out, it runs now, first,
#                         as part of this case
#
# Every file's teardown calls lab_teardown, and its teardown_file
# lab_teardown_file: the boxes that a case started end with it, those of
# setup_file with the file, and a box of the file's that has ended before
# its time fails the case that finds it so.

# case_key CASE...: the name of the file that keeps a case's result.
case_key() {
  local key="$*"
  echo "$BATS_FILE_TMPDIR/cases/${key// /-}"
}

lab_case() {
  local key
  key=$(case_key "$@")
  mkdir -p "${key%/*}"
  lab_case_key=$key
  printf 'failed|%s\n' "$BATS_TEST_DESCRIPTION" >"$key"
  "case_$1" "${@:2}"
  echo passed >"$key"
}

needs() {
  local needed key state
  for needed in "$@"; do
    key=$(case_key "$needed")
    state=$(cat "$key" 2>/dev/null || true)
    case $state in
      passed) ;;
      "")
        step "first $needed, which this case needs and which has not run"
        printf 'failed|%s\n' "$needed, run first for \"$BATS_TEST_DESCRIPTION\"" >"$key"
        # shellcheck disable=SC2086 # a case is words
        "case_${needed%% *}" ${needed#"${needed%% *}"}
        echo passed >"$key"
        ;;
      *)
        printf 'was skipped|%s\n' "$BATS_TEST_DESCRIPTION" >"$lab_case_key"
        skip "it needs \"${state#*|}\", which ${state%%|*}"
        ;;
    esac
  done
}

lab_teardown() {
  # What went on, for a case that failed.
  [ -n "${BATS_TEST_COMPLETED-}" ] || [ -n "${BATS_TEST_SKIPPED-}" ] || lab_report
  box_stop_mine
  box_check
}

lab_teardown_file() {
  box_stop_all
  # A testbed kept for the whole file is stopped with its boxes: its
  # marks in the machine's /tmp and /run go with it.
  if declare -F testbed_sentinels >/dev/null && [ -n "${testbed_work-}" ]; then
    testbed_sentinels remove
  fi
}
