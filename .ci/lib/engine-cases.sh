# shellcheck shell=bash
# shellcheck disable=SC2154 # the check sets the engine_ settings
# The cases that every container engine runs on the release's image, for
# the image and docker checks; sourced after lab.sh. The check has started
# the receiver (lab_start, port 7777) and the engine, and defines:
#
#   engine COMMAND...         the engine's docker-like command line
#   engine_options            an array: the options of every run, which
#                             put the container in the receiver's network
#   engine_password_options   an array: the options of a run that hands
#                             the password tajne in as /run/ddns-password
#                             or /run/secrets/password, read-only
#   engine_password_file      that path, as the container sees it
#
#   engine_cases IMAGE        runs them all, on the image as loaded
#
# Each datagram must be jan's.

engine_cases() {
  local image=$1 status output took start state
  expect_account jan jan tajne dom.example
  forget_datagrams

  step "one update, as the unprivileged user, on a read-only root"
  status=0
  output=$(engine run --rm "${engine_options[@]}" --read-only "$image" -u jan -p tajne -d dom.example 2>&1) ||
    status=$?
  [ "$status" -eq 0 ] && [ -z "$output" ] || fail "one update ended with status $status, saying: $output"
  expect_datagrams 1 5 jan

  step "the password from a file handed in, on a read-only root"
  status=0
  output=$(engine run --rm "${engine_options[@]}" --read-only "${engine_password_options[@]}" "$image" \
    -u jan -P "$engine_password_file" -d dom.example 2>&1) || status=$?
  [ "$status" -eq 0 ] && [ -z "$output" ] || fail "-P ended with status $status, saying: $output"
  expect_datagrams 2 5 jan

  step "-b 5 stays, logs at once and stops at once"
  engine run -d --name ddns-engine-check "${engine_options[@]}" --read-only "$image" \
    -v -b 5 -u jan -p tajne -d dom.example >/dev/null
  expect_datagrams 3 10 jan
  sleep 1
  [ "$(engine inspect -f '{{.State.Running}}' ddns-engine-check)" = true ] || fail "the container has ended"
  logged() { [ "$(engine logs ddns-engine-check 2>&1)" = "$(trace_line jan dom.example)" ]; }
  wait_for 5 logged || fail "the engine's logs show: $(engine logs ddns-engine-check 2>&1)"
  start=$(date +%s%N)
  engine stop -t 10 ddns-engine-check >/dev/null
  took=$((($(date +%s%N) - start) / 1000000))
  [ "$took" -le 2000 ] || fail "the stop took $took ms"
  state=$(engine inspect -f '{{.State.Status}} {{.State.ExitCode}}' ddns-engine-check)
  [ "$state" = "exited 0" ] || fail "the container ended as: $state"
  engine rm ddns-engine-check >/dev/null
  expect_only 3 jan
  step "the stop took $took ms"
}
