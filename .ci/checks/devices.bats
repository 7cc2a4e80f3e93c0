#!/usr/bin/env bats
# The devices stage: each line of scripts/device-cpus, its static
# executable and test clients; then one build of the host's suite, which
# takes each CPU's clients and its emulator at run time, run against them
# under qemu-user with the CPU's oldest model, and its one-shot cases under
# each later one. valgrind runs only the machine's own CPU.

# shellcheck source=.ci/lab/lab.sh
. "$BATS_TEST_DIRNAME/../lab/lab.sh"
suite=$common_root/build/static-suite

teardown() { lab_teardown; }

@test "each device CPU's static executable and test clients build" {
  local cpus cpu name triple dir own="" settings
  mapfile -t cpus < <(device_cpus)
  for cpu in "${cpus[@]}"; do
    read -r name _ triple _ <<<"$cpu"
    step "$name"
    dir=$(device_build_dir "$name")
    mapfile -t settings < <(device_settings "$name")
    [ "$triple" != - ] || own=$dir
    cmake -S "$common_root" --preset static -B "$dir" "${settings[@]}" >/dev/null
    cmake --build "$dir"
  done
  [ -n "$own" ] || fail "scripts/device-cpus has no line for the machine's own CPU"
  step "the suite, for every CPU's clients"
  cmake -S "$common_root" --preset static-test -B "$suite" "-DDDNS_TEST_CLIENT_DIR=$own/test-clients" >/dev/null
  cmake --build "$suite"
}

@test "the suite against each device CPU's clients on its oldest model, and the one-shot cases on each later one" {
  needs "each device CPU's static executable and test clients build"
  local cpus cpu name qemu models model dir emulator skip only
  mapfile -t cpus < <(device_cpus)
  for cpu in "${cpus[@]}"; do
    read -r name _ _ _ _ qemu models _ <<<"$cpu"
    dir=$(device_build_dir "$name")
    emulator="" skip=()
    if [ "$qemu" != - ]; then
      emulator=$(command -v "$qemu") || fail "no $qemu: run scripts/setup release"
      skip=(--exclude-regex '^memcheck\.')
    fi
    only=()
    for model in ${models//,/ }; do
      if [ "$model" = - ]; then
        step "the suite against the $name clients"
      elif [ ${#only[@]} -eq 0 ]; then
        step "the suite against the $name clients, under $qemu -cpu $model"
      else
        step "the one-shot cases against the $name clients, under $qemu -cpu $model"
      fi
      DDNS_TEST_CLIENT_DIR=$dir/test-clients DDNS_TEST_CLIENT_EMULATOR=$emulator QEMU_CPU=${model#-} \
        ctest --test-dir "$suite" --output-on-failure --no-tests=error --timeout 300 -j 2 "${skip[@]}" "${only[@]}"
      only=(--tests-regex '^cases/one_shot[.]prints_exits_and_sends_exactly/')
    done
  done
}
