#!/usr/bin/env bats
# The README's Podman road on a booted Debian (this machine's release, with
# Debian's Podman: .ci/beds/debian/tree RELEASE podman), across a reboot.
# The image is the release's OCI archive, loaded as the README says for a
# machine without a registry; the password is a Podman secret; the
# container is started by the page's own podman run line, as written, the
# loaded image's name in /srv/ddns/image as the page says. Podman starts it again
# at boot only when its restart policy is one that Debian's
# podman-restart.service starts: the case reboots the system and waits for
# the container's next update.
#
# The box's Podman keeps its images on vfs, creates no cgroups (the lab's
# machines run cgroup v1, which systemd-nspawn does not hand down) and puts
# each container in the box's network, where the receiver takes the
# datagrams on 127.0.0.1: /etc/containers of the box says so, and the
# README's lines are not touched. With the README's earlier policy,
# unless-stopped, the reboot case fails: the container stays "Created".

setup_file() {
  [ "$(id -u)" -eq 0 ] || fail "needs root, for systemd-nspawn"
  export release_dir
  checked_release_files "$common_root/build/podman-boot-check/files"
  rm -rf "$work" && mkdir -p "$work"
  debian_prepare "$work/life" "$lab_port" 127.0.0.1 "$release" podman
  debian_stage life
  cp "$release_dir/ddns-client-$version-oci.tar" "$debian_work/in/"
  mkdir -p "$stage/etc/containers"
  printf '[storage]\ndriver = "vfs"\nrunroot = "/run/containers/storage"\ngraphroot = "/var/lib/containers/storage"\n' \
    >"$stage/etc/containers/storage.conf"
  printf '[containers]\nnetns = "host"\ncgroups = "disabled"\n[engine]\ncgroup_manager = "cgroupfs"\nevents_logger = "file"\n' \
    >"$stage/etc/containers/containers.conf"
  podman_boot
}
teardown() { lab_teardown; }
teardown_file() { lab_teardown_file; }

# shellcheck source=.ci/lab/lab.sh
. "$BATS_TEST_DIRNAME/../lab/lab.sh"
# shellcheck source=.ci/beds/debian/driver.sh
. "$BATS_TEST_DIRNAME/../beds/debian/driver.sh"
release=$(machine_release) work=$common_root/build/podman-boot-check version=$(project_version)
report() {
  box_run debian podman ps -a 2>&1 || true
  box_run debian journalctl --no-pager -n 30 -u podman-restart.service 2>&1 || true
}

# podman_boot: the box booted, outliving its case; systemd-nspawn's
# filter lets its services make keyrings, as crun does for each container,
# which a machine's own systemd allows.
podman_boot() { debian_boot --keep --system-call-filter=@keyring; }

# readme_podman_run: the page's podman run line, as written.
readme_podman_run() {
  local block
  block=$(readme_block 'podman run -d --name ddns')
  sed -n '/^podman run -d --name ddns/,/[^\\]$/p' <<<"$block"
}

@test "the README's podman run line, on an image loaded from the release, sends at once" {
  logged load box_run debian podman load -q -i "/mnt/in/ddns-client-$version-oci.tar"
  # The page's folder, naming the image as loaded from the archive.
  box_run debian sh -ec "install -d -m 0700 /srv/ddns && echo ddns-client:$version >/srv/ddns/image"
  printf 'tajne\n' | box_run debian podman secret create ddns-password - >/dev/null
  expect_account home jan tajne home.example
  logged run box_run debian sh -ec "$(readme_podman_run)"
  expect_datagrams 1 15 home
}

@test "after a reboot, the container runs again and sends" {
  needs "the README's podman run line, on an image loaded from the release, sends at once"
  debian_halt
  podman_boot
  expect_datagrams 1 30 home
  [ "$(box_run debian podman inspect -f '{{.State.Running}}' ddns)" = true ] || fail "the container does not run"
}
