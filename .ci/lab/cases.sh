# shellcheck shell=bash
# The cases of a check. A check is a bats file, .ci/checks/NAME.bats, that
# sources lab.sh (which brings this); each @test in it is one case, named
# by its sentence alone, its body in the @test, or, for a table of cases,
# in a function of the same file that each row's @test calls:
#
#   @test "the WAN coming up sends one update for the account that follows it" {
#     needs "two accounts set with uci send their updates when started"
#     ...
#   }
#
#   needs CASE...   each CASE, named by its sentence, must have passed: when
#                   one failed or was skipped, this case is skipped, saying
#                   which; when one has not run, because a filter left it
#                   out, it runs now, first, as part of this case
#
# Every file's teardown calls lab_teardown, which keeps whether its case
# passed, and its teardown_file lab_teardown_file: the boxes that a case
# started end with it, those of setup_file with the file, and a box of the
# file's that has ended before its time fails the case that finds it so.

# case_key CASE: the file that keeps the result of the case CASE.
case_key() {
  local sum
  sum=$(printf '%s' "$1" | sha1sum)
  mkdir -p "$BATS_FILE_TMPDIR/cases"
  echo "$BATS_FILE_TMPDIR/cases/${sum%% *}"
}

# case_function CASE: the function that bats made of the @test CASE.
case_function() {
  awk -v begin="bats_test_begin \"$1\";" 'index($0, begin) { sub(/\(\).*/, ""); print; found = 1; exit }
    END { exit !found }' "$BATS_TEST_SOURCE" || fail "no case of this file is named \"$1\""
}

needs() {
  local needed key state function description=$BATS_TEST_DESCRIPTION
  for needed in "$@"; do
    key=$(case_key "$needed")
    state=$(cat "$key" 2>/dev/null || true)
    case $state in
      passed) ;;
      "")
        function=$(case_function "$needed")
        step "first \"$needed\", which this case needs and which has not run"
        printf 'failed|%s\n' "$needed, run first for \"$description\"" >"$key"
        "$function"
        BATS_TEST_DESCRIPTION=$description
        echo passed >"$key"
        ;;
      *)
        printf 'was skipped|%s\n' "$description" >"$(case_key "$description")"
        skip "it needs \"${state#*|}\", which ${state%%|*}"
        ;;
    esac
  done
}

lab_teardown() {
  local key
  key=$(case_key "$BATS_TEST_DESCRIPTION")
  # bats marks a skipped case completed too.
  if [ -n "${BATS_TEST_SKIPPED-}" ]; then
    # needs has said why already.
    [ -f "$key" ] || printf 'was skipped|%s\n' "$BATS_TEST_DESCRIPTION" >"$key"
  elif [ -n "${BATS_TEST_COMPLETED-}" ]; then
    echo passed >"$key"
  else
    printf 'failed|%s\n' "$BATS_TEST_DESCRIPTION" >"$key"
    # What went on, for a case that failed.
    lab_report
  fi
  box_stop_mine
  box_check
}

lab_teardown_file() {
  box_stop_all
  # A bed kept for the whole file is stopped with its boxes: its marks in
  # the machine's /tmp and /run go with it.
  if declare -F debian_sentinels >/dev/null && [ -n "${debian_work-}" ]; then
    debian_sentinels remove
  fi
}
