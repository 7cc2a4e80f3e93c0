# shellcheck shell=bash
# shellcheck disable=SC2154 # the check sets the engine_ settings
# The container engines' bed: the steps of the cases that every engine
# runs on the release's image, for the image and docker checks; sourced
# after lab.sh. The check has started the receiver (lab_start) and the
# engine, and defines:
#
#   engine COMMAND...         the engine's docker-like command line
#   engine_settings           sets the arrays engine_options, the options
#                             of every run, which put the container in the
#                             receiver's network, and
#                             engine_password_options, those of a run that
#                             hands the password tajne in, read-only, at
#                             $engine_password_file
#   engine_image              the image as loaded, by the check's case that
#                             loads it, which each case here needs
#
# Each datagram must be jan's.

# engine_run_once OPTION...: one update, with the options; it says nothing
# and ends with status 0.
engine_run_once() {
  local status=0 output
  output=$(engine run --rm "${engine_options[@]}" --read-only "$@" 2>&1) || status=$?
  [ "$status" -eq 0 ] && [ -z "$output" ] || fail "the run ended with status $status, saying: $output"
}

# engine_sends_once OPTION...: a run with the options sends jan's one
# update, and no other; engine_settings has set the engine's options.
engine_sends_once() {
  expect_account jan jan tajne dom.example
  forget_datagrams
  engine_run_once "$@"
  expect_datagrams 1 5 jan
  expect_only 1 jan
}

# engine_sends_nothing_bare: the image with nothing after it prints the
# banner, which names the service and the version, and ends with status 1:
# its default command, -V, stands where the user's own arguments go. It
# sends nothing.
engine_sends_nothing_bare() {
  local status=0 output web_address expected
  # The release's, which the lab builds with the project's own web address.
  web_address=$(sed -n 's/^set(SERVICE_WEB_ADDRESS "\([^"]*\)".*/\1/p' "$common_root/CMakeLists.txt")
  expected=$(banner "$web_address" "$(project_version)")
  forget_datagrams
  output=$(engine run --rm "${engine_options[@]}" --read-only "$engine_image" 2>&1) || status=$?
  [ "$status" -eq 1 ] && [ "$output" = "$expected" ] || fail "the bare run ended with status $status, saying: $output"
  expect_quiet "after a run with nothing after the image"
}

engine_background_logged() { [ "$(engine logs ddns-engine-check 2>&1)" = "$(trace_line jan dom.example)" ]; }
engine_background_ended() { [ "$(engine inspect -f '{{.State.Running}}' ddns-engine-check)" = false ]; }

# engine_runs_in_background: -b 5 in a container left running, for
# engine_stops_at_once: it sends at once, then waits, and the engine's logs
# hold its trace line.
engine_runs_in_background() {
  engine_settings
  expect_account jan jan tajne dom.example
  forget_datagrams
  engine rm -f ddns-engine-check >/dev/null 2>&1 || true
  engine run -d --name ddns-engine-check "${engine_options[@]}" --read-only "$engine_image" \
    -v -b 5 -u jan -p tajne -d dom.example >/dev/null
  expect_datagrams 1 10 jan
  expect_quiet "after the first update"
  [ "$(engine inspect -f '{{.State.Running}}' ddns-engine-check)" = true ] || fail "the container has ended"
  wait_for 5 engine_background_logged || fail "the engine's logs show: $(engine logs ddns-engine-check 2>&1)"
}

# engine_stops_at_once: the engine's stop ends that container at once, with
# status 0.
engine_stops_at_once() {
  local state
  engine_settings
  expect_stop_at_once engine_background_ended engine stop -t 10 ddns-engine-check
  state=$(engine inspect -f '{{.State.Status}} {{.State.ExitCode}}' ddns-engine-check)
  [ "$state" = "exited 0" ] || fail "the container ended as: $state"
  engine rm ddns-engine-check >/dev/null
}

