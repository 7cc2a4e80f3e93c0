#!/usr/bin/env bats
# The OCI image archive that scripts/release-files writes, loaded into
# podman, with runc. The archive is the one that the release-files stage
# made for this commit; when that stage has not run, it is built here so.
# Every container joins the receiver's network (.ci/lab/lab.sh), loopback
# alone, and the receiver joins each pod's, which is loopback alone too.
# The engines' cases (.ci/beds/engines/driver.sh), with the password as a
# podman secret, and the Kubernetes manifests of contrib/kubernetes:
# against every control of the restricted Pod Security Standard
# (.ci/tools/pod-security), and under podman kube play.

setup_file() {
  export work=$common_root/build/image-check runroot
  # podman takes a run root of 50 bytes at most, whatever the checkout's path.
  runroot=$(mktemp -d /tmp/ddns-podman-XXXXXX)
  # On this machine podman needs runc, cgroupfs and limits of its own, for
  # kube play too, hence a configuration file; its store is a scratch one,
  # so nothing of the machine's is touched. The release's buildah reads it
  # too, when this check builds the release.
  mkdir -p "$work"
  printf '%s\n' '[containers]' 'default_ulimits = ["nofile=1024:1024", "nproc=1024:1024"]' \
    '[engine]' 'runtime = "runc"' 'cgroup_manager = "cgroupfs"' >"$CONTAINERS_CONF"
  checked_release_files "$work/files"
  rm -rf "$work/lab" "$work/store"
  lab_start "$work/lab"
  export archive
  archive=$release_dir/ddns-client-$(project_version)-oci.tar
}
# A case that failed with a pod up leaves it to this.
teardown() {
  [ -z "$(engine pod ps -q 2>/dev/null || true)" ] || kube_down
  lab_teardown
}
teardown_file() {
  engine pod rm -a -f >/dev/null 2>&1 || true
  engine rm -a -f >/dev/null 2>&1 || true
  engine secret rm ddns-password >/dev/null 2>&1 || true
  lab_teardown_file
  rm -rf "$runroot"
}

# shellcheck source=.ci/lab/lab.sh
. "$BATS_TEST_DIRNAME/../lab/lab.sh"
# shellcheck source=.ci/beds/engines/driver.sh
. "$BATS_TEST_DIRNAME/../beds/engines/driver.sh"
export CONTAINERS_CONF=$common_root/build/image-check/containers.conf
engine() { podman --root "$work/store" --runroot "$runroot" --storage-driver vfs "$@"; }
engine_image=localhost/ddns-client:$(project_version)
engine_settings() {
  engine_options=(--ulimit nofile=1024:1024 --ulimit nproc=1024:1024 --network "ns:$(box_net receiver)")
  # podman 4.3 binds an empty /run/secrets of its own read-only over the
  # image's, where it can then put no secret on a read-only root (its
  # issue 15541): the secret goes beside it, on the /run that podman mounts.
  engine_password_options=(--secret "ddns-password,target=/run/ddns-password,uid=65534,mode=0400")
  engine_password_file=/run/ddns-password
}
report() { engine ps -a 2>&1 || true; }

@test "podman load gives the image" {
  engine load -q -i "$archive" >/dev/null
  engine image exists "$engine_image" || fail "podman load did not give $engine_image"
  engine secret rm ddns-password >/dev/null 2>&1 || true
  printf 'tajne\n' | engine secret create ddns-password - >/dev/null
}

@test "the image with nothing after it prints its banner, ends with status 1 and sends nothing" {
  needs "podman load gives the image"
  engine_settings
  engine_sends_nothing_bare
}

@test "one update, as the unprivileged user, on a read-only root" {
  needs "podman load gives the image"
  engine_settings
  engine_sends_once "$engine_image" -u jan -p tajne -d dom.example
}

@test "the password from a podman secret (-P), on a read-only root" {
  needs "podman load gives the image"
  engine_settings
  engine_sends_once "${engine_password_options[@]}" "$engine_image" -u jan -P "$engine_password_file" -d dom.example
}

# The background container is left running for the stop's case.
@test "-b 5 stays, sends at once and logs its trace line" {
  needs "podman load gives the image"
  engine_runs_in_background
}

@test "podman stop ends it at once, with status 0" {
  needs "-b 5 stays, sends at once and logs its trace line"
  engine_stops_at_once
}

@test "the manifests meet every control of the restricted Pod Security Standard" {
  logged pod-security "$common_root/.ci/tools/pod-security" "$common_root"/contrib/kubernetes/*.yaml
}

@test "the Deployment under kube play sends once, and its pod stops at once" {
  kube_play "$common_root/contrib/kubernetes/deployment.yaml"
  expect_datagrams 1 10 kube
  expect_quiet "after the first update"
  [ "$(engine ps -q --filter status=running | wc -l)" -eq 2 ] || fail "the Deployment's pod is not running"
  expect_stop_at_once pod_stopped engine pod stop "$pod"
  kube_down
}

# podman cannot play a CronJob: its pod template is played as a Pod.
@test "the CronJob's pod template, as a Pod, sends once and ends with status 0" {
  {
    printf '%s\n' 'apiVersion: v1' 'kind: Pod' 'metadata:' '  name: ddns-client-once'
    sed -n '/^        spec:$/,$p' "$common_root/contrib/kubernetes/cronjob.yaml" | sed 's/^        //'
  } >"$work/cronjob-pod.yaml"
  kube_play "$work/cronjob-pod.yaml"
  expect_datagrams 1 10 kube
  wait_for 10 cronjob_ended || fail "the CronJob's client did not end: $(cronjob_state)"
  [ "$(cronjob_state)" = "exited 0" ] || fail "the CronJob's client ended as: $(cronjob_state)"
  kube_down
}

# kube_play MANIFEST: plays MANIFEST, a pod or a Deployment, with loopback
# alone, with the Secret as the README has it made. A pod cannot join
# another's network, so a receiver joins the pod's before its containers
# start.
kube_play() {
  local infra pid
  needs "podman load gives the image"
  # podman 4.3 mounts a Secret's data as it stands in the manifest, without
  # decoding it (its issue 16625, mended in 4.4), so the password the client
  # reads depends on the version.
  local secret_value=c2VrcmV0MTIz password # "sekret123"
  printf '%s\n' 'apiVersion: v1' 'kind: Secret' 'metadata:' '  name: ddns-client' 'data:' \
    "  password: $secret_value" >"$work/secret.yaml"
  engine kube play "$work/secret.yaml" >/dev/null
  password=$(base64 -d <<<"$secret_value")
  ! dpkg --compare-versions "$(engine version -f '{{.Client.Version}}')" lt 4.4 || password=$secret_value
  expect_account kube jan "$password" home.example
  engine kube play --start=false --network none "$1" >/dev/null
  pod=$(engine pod ps -q)
  [ "$(wc -w <<<"$pod")" -eq 1 ] || fail "not one pod from $1: $pod"
  infra=$(engine pod inspect "$pod" --format '{{.InfraContainerID}}')
  engine start "$infra" >/dev/null
  pid=$(engine inspect -f '{{.State.Pid}}' "$infra")
  receiver_start "/proc/$pid/ns/net"
  engine pod start "$pod" >/dev/null
}
# kube_down: the pod gone, and the receiver back in a network of its own.
kube_down() {
  engine pod rm -a -f >/dev/null
  engine volume rm -a -f >/dev/null
  engine secret rm ddns-client >/dev/null
  receiver_start
}
pod_stopped() { [ "$(engine ps -q --filter status=running | wc -l)" -eq 0 ]; }

# kube play names a container after its pod and itself.
cronjob_state() { engine inspect -f '{{.State.Status}} {{.State.ExitCode}}' ddns-client-once-ddns-client; }
cronjob_ended() { [[ $(cronjob_state) == exited* ]]; }
