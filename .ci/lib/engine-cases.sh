# shellcheck shell=bash
# shellcheck disable=SC2154 # the check sets the engine_ settings
# The cases that every container engine runs on the release's image, for
# the image and docker checks; sourced after lab.sh. The check has started
# the receiver (lab_start) and the engine, and defines:
#
#   engine COMMAND...         the engine's docker-like command line
#   engine_settings           sets the arrays engine_options, the options
#                             of every run, which put the container in the
#                             receiver's network, and
#                             engine_password_options, those of a run that
#                             hands the password tajne in, read-only, at
#                             $engine_password_file
#   engine_image              the image as loaded
#
# and a case, load, that loads it. Its cases, for lab_case:
#
#   engine_once engine_password_file engine_background engine_stop
#
# Each datagram must be jan's.

# engine_run_once OPTION...: one update, with the options; it says nothing
# and ends with status 0.
engine_run_once() {
  local status=0 output
  output=$(engine run --rm "${engine_options[@]}" --read-only "$@" 2>&1) || status=$?
  [ "$status" -eq 0 ] && [ -z "$output" ] || fail "the run ended with status $status, saying: $output"
}

engine_case_start() {
  needs load
  engine_settings
  expect_account jan jan tajne dom.example
  forget_datagrams
}

case_engine_once() {
  engine_case_start
  engine_run_once "$engine_image" -u jan -p tajne -d dom.example
  expect_datagrams 1 5 jan
  expect_only 1 jan
}

case_engine_password_file() {
  engine_case_start
  engine_run_once "${engine_password_options[@]}" "$engine_image" -u jan -P "$engine_password_file" -d dom.example
  expect_datagrams 1 5 jan
  expect_only 1 jan
}

engine_background_logged() { [ "$(engine logs ddns-engine-check 2>&1)" = "$(trace_line jan dom.example)" ]; }
engine_background_ended() { [ "$(engine inspect -f '{{.State.Running}}' ddns-engine-check)" = false ]; }

# The background container is left running for the stop's case.
case_engine_background() {
  engine_case_start
  engine rm -f ddns-engine-check >/dev/null 2>&1 || true
  engine run -d --name ddns-engine-check "${engine_options[@]}" --read-only "$engine_image" \
    -v -b 5 -u jan -p tajne -d dom.example >/dev/null
  expect_datagrams 1 10 jan
  expect_quiet "after the first update"
  [ "$(engine inspect -f '{{.State.Running}}' ddns-engine-check)" = true ] || fail "the container has ended"
  wait_for 5 engine_background_logged || fail "the engine's logs show: $(engine logs ddns-engine-check 2>&1)"
}

case_engine_stop() {
  needs engine_background
  local state
  engine_settings
  expect_stop_at_once engine_background_ended engine stop -t 10 ddns-engine-check
  state=$(engine inspect -f '{{.State.Status}} {{.State.ExitCode}}' ddns-engine-check)
  [ "$state" = "exited 0" ] || fail "the container ended as: $state"
  engine rm ddns-engine-check >/dev/null
}
