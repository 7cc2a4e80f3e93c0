#!/usr/bin/env bats
# The Docker archive of this machine's platform, that scripts/release-files
# writes, in Docker's own engine: Debian's docker.io, its classic image
# store, as a NAS's container manager has it; the same archive in
# containerd, as a Kubernetes node without a registry loads it; and the
# registry road: scripts/publish-image pushes the release's image index to
# Debian's docker-registry, and docker, ctr and podman pull each platform's
# image from it. The archive is the one that the release-files stage made
# for this commit; when that stage has not run, it is built here so.
#
# dockerd, containerd and the registry each run in a box of their own
# (.ci/lab/box.sh), for the whole file: in the receiver's network, loopback
# alone, which the containers join with --network host; the daemons in a
# mount namespace where their configuration folder and /run are scratch
# ones, with their data, state and sockets in scratch folders.

setup_file() {
  export work=$common_root/build/docker-check version release_dir sockets
  # Sockets and podman's run root have short paths, whatever the
  # checkout's: a socket's path has 108 bytes at most, podman's run root 50.
  sockets=$(mktemp -d /tmp/ddns-docker-XXXXXX)
  version=$(project_version)
  checked_release_files "$work/files"
  rm -rf "$work/lab" "$work/state" && mkdir -p "$work/state"
  lab_start "$work/lab"
  # The registry, its storage in scratch.
  printf '%s\n' 'version: 0.1' 'storage:' '  filesystem:' "    rootdirectory: $work/state/registry" \
    'http:' "  addr: $registry" >"$work/state/registry.yml"
  box_start registry --net-of receiver --limit 3600 docker-registry serve "$work/state/registry.yml"
  wait_for 30 registry_answers || { cat "$work/lab/registry.log" >&2; fail "the registry did not answer"; }
  start_daemon dockerd dockerd --data-root "$work/state/data" --exec-root "$sockets/exec" \
    --pidfile "$work/state/docker.pid" -H "unix://$sockets/docker.sock" --iptables=false --ip6tables=false \
    --bridge=none --storage-driver vfs
  wait_for 60 answers || { cat "$work/lab/dockerd.log" >&2; fail "dockerd did not answer"; }
  # containerd's state is under its box's scratch /run.
  printf '%s\n' 'version = 2' "root = \"$work/state/containerd\"" "state = \"/run/containerd\"" \
    'disabled_plugins = ["io.containerd.grpc.v1.cri"]' '[grpc]' "address = \"$sockets/containerd.sock\"" \
    '[ttrpc]' "address = \"$sockets/containerd.ttrpc\"" >"$work/state/containerd.toml"
  start_daemon containerd containerd -c "$work/state/containerd.toml"
  wait_for 30 ctr_answers || { cat "$work/lab/containerd.log" >&2; fail "containerd did not answer"; }
}
teardown() { lab_teardown; }
teardown_file() {
  remove_containers
  lab_teardown_file
  rm -rf "$sockets"
}

# shellcheck source=.ci/lab/lab.sh
. "$BATS_TEST_DIRNAME/../lab/lab.sh"
# shellcheck source=.ci/beds/engines/driver.sh
. "$BATS_TEST_DIRNAME/../beds/engines/driver.sh"
registry=127.0.0.1:5000
repository=$registry/ddns-client

# start_daemon NAME COMMAND...: COMMAND in a box NAME for the whole file,
# with scratch /etc/docker and /run.
start_daemon() {
  local name=$1
  shift
  # shellcheck disable=SC2016
  box_start "$name" --net-of receiver --limit 3600 sh -c '
    mount -t tmpfs -o mode=0700 tmpfs /etc/docker && mount -t tmpfs -o mode=0755 tmpfs /run &&
    exec "$@"' - "$@"
}
registry_answers() { box_run registry bash -c 'exec 3<>/dev/tcp/127.0.0.1/5000' 2>/dev/null; }
# Debian's client, the one of the engine's own package.
engine() { /usr/bin/docker -H "unix://$sockets/docker.sock" "$@"; }
answers() { engine version >/dev/null 2>&1; }
remove_containers() {
  local container
  for container in $(engine ps -aq 2>/dev/null || true); do engine rm -f -v "$container" >/dev/null 2>&1 || true; done
}
# ctr makes the fifos of a container's output where the shim must find
# them: in containerd's namespaces.
ctr() { box_run containerd ctr -a "$sockets/containerd.sock" -n k8s.io "$@"; }
ctr_answers() { ctr version >/dev/null 2>&1; }
# podman pulls as it runs elsewhere: its store in scratch.
podman() {
  box_run registry podman --root "$work/state/podman" --runroot "$sockets/podman-run" --storage-driver vfs "$@"
}

platform() { engine version -f '{{.Server.Arch}}'; }
engine_image=ddns-client:$(project_version)
# Docker's default log driver, json-file, keeps text as UTF-8 and so turns
# each Polish letter of ISO-8859-2 into U+FFFD; the local driver keeps the
# bytes as they were written.
engine_settings() {
  engine_options=(--network host --log-driver local)
  printf 'tajne\n' >"$work/state/password"
  chmod 0444 "$work/state/password"
  engine_password_options=(-v "$work/state/password:/run/secrets/password:ro")
  engine_password_file=/run/secrets/password
}
report() { engine ps -a 2>&1 || true; }

@test "docker load gives the image of this machine's platform, its user and entry point" {
  local archive loaded loaded_as
  archive=$release_dir/ddns-client-$version-docker-$(platform).tar
  [ -f "$archive" ] || fail "no Docker archive for this machine's platform, $(platform)"
  step "docker load ${archive##*/}, into Docker $(engine version -f '{{.Server.Version}}')"
  loaded=$(engine load -i "$archive" 2>&1) || true
  [ "$loaded" = "Loaded image: $engine_image" ] || fail "docker load said: $loaded"
  loaded_as=$(engine image inspect -f '{{.Os}}/{{.Architecture}} {{.Config.User}} {{json .Config.Entrypoint}} {{json .Config.Cmd}}' "$engine_image")
  [ "$loaded_as" = "linux/$(platform) 65534:65534 [\"/ddns-client\",\"-f\"] [\"-V\"]" ] || fail "the loaded image is: $loaded_as"
}

@test "the image with nothing after it prints its banner, ends with status 1 and sends nothing" {
  needs "docker load gives the image of this machine's platform, its user and entry point"
  engine_settings
  engine_sends_nothing_bare
}

@test "one update, as the unprivileged user, on a read-only root" {
  needs "docker load gives the image of this machine's platform, its user and entry point"
  engine_settings
  engine_sends_once "$engine_image" -u jan -p tajne -d dom.example
}

@test "the password from a file bound in (-P), on a read-only root" {
  needs "docker load gives the image of this machine's platform, its user and entry point"
  engine_settings
  engine_sends_once "${engine_password_options[@]}" "$engine_image" -u jan -P "$engine_password_file" -d dom.example
}

# The background container is left running for the stop's case.
@test "-b 5 stays, sends at once and logs its trace line" {
  needs "docker load gives the image of this machine's platform, its user and entry point"
  engine_runs_in_background
}

@test "docker stop ends it at once, with status 0" {
  needs "-b 5 stays, sends at once and logs its trace line"
  engine_stops_at_once
}

# The bundle's compose file, run by its header's own line, in a folder that
# stands for /srv/ddns: the password's path there is the one word changed,
# and the lab's own override puts the container in the receiver's network.
@test "the contrib bundle's compose file, by its header's line, sends at once and logs its trace line; docker-compose down removes it" {
  needs "docker load gives the image of this machine's platform, its user and entry point"
  local dir=$work/state/compose line
  rm -rf "$dir" && mkdir -p "$dir"
  printf 'tajne\n' >"$dir/password" && chmod 0444 "$dir/password"
  sed "s|file: /srv/ddns/password\$|file: $dir/password|" "$common_root/contrib/compose/compose.yaml" >"$dir/compose.yaml"
  printf '%s\n' "$engine_image" >"$dir/image"
  printf 'services:\n  ddns:\n    network_mode: host\n' >"$dir/lab.yaml"
  line=$(sed -n 's/^#   \(cd \/srv\/ddns && .*docker-compose up -d\)$/\1/p' "$dir/compose.yaml")
  [ -n "$line" ] || fail "the compose file's header has no line to run it"
  line=${line//\/srv\/ddns/$dir}
  line=${line/docker-compose up -d/docker-compose -f compose.yaml -f lab.yaml up -d}
  expect_account jan jan tajne home.example
  forget_datagrams
  DOCKER_HOST=unix://$sockets/docker.sock logged compose-up sh -ec "$line"
  expect_datagrams 1 15 jan
  wait_for 5 engine_logged ddns || fail "docker logs ddns shows: $(engine logs ddns 2>&1)"
  DOCKER_HOST=unix://$sockets/docker.sock logged compose-down sh -ec "cd '$dir' && docker-compose -f compose.yaml -f lab.yaml down"
  [ -z "$(engine ps -aq)" ] || fail "docker-compose down left: $(engine ps -a)"
}
engine_logged() { [ "$(engine logs "$1" 2>&1)" = "$(trace_line jan home.example)" ]; }

@test "containerd: ctr images import, and one update" {
  local archive names status=0 output
  archive=$release_dir/ddns-client-$version-docker-$(platform).tar
  step "ctr images import ${archive##*/}, into containerd $(containerd --version | cut -d' ' -f3)"
  ctr images import "$archive" >/dev/null
  names=$(ctr images ls -q)
  [ "$names" = "docker.io/library/$engine_image" ] || fail "ctr images import gave: $names"
  expect_account jan jan tajne dom.example
  forget_datagrams
  output=$(ctr run --rm --net-host --read-only "docker.io/library/$engine_image" ddns-ctr-check \
    /ddns-client -u jan -p tajne -d dom.example 2>&1) || status=$?
  [ "$status" -eq 0 ] && [ -z "$output" ] || fail "one update under containerd ended with status $status, saying: $output"
  expect_datagrams 1 5 jan
}

@test "scripts/publish-image pushes the release's index to the registry, its digest kept" {
  local served
  release_index
  step "scripts/publish-image $repository, to Debian's docker-registry $(docker-registry --version | cut -d' ' -f3)"
  logged publish-image box_run registry "$common_root/scripts/publish-image" --dest-tls-verify=false "$repository" "$release_dir"
  served=$(box_run registry skopeo inspect --tls-verify=false --raw "docker://$repository:$version" | sha256sum)
  [ "sha256:${served%% *}" = "$index" ] || fail "the registry serves sha256:${served%% *}, not the release's index $index"
}

# The machine's own platform, as docker pull takes it without --platform.
@test "docker pull by the digest that the release names, of the machine's platform: the index's image, the release's file, one update" {
  needs "scripts/publish-image pushes the release's index to the registry, its digest kept"
  local own output
  release_index
  own=linux/$(platform)
  [ -n "${file_of[$own]-}" ] || fail "the release serves no $own"
  docker_pull "$own"
  expect_account jan jan tajne dom.example
  forget_datagrams
  output=$(engine run --rm --network host "$repository@$index" -u jan -p tajne -d dom.example 2>&1) ||
    fail "the pulled image failed: $output"
  expect_datagrams 1 5 jan
  engine rmi -f "$repository@$index" >/dev/null
}

@test "docker pull --platform by that digest, of each other platform: the index's image, the release's file" {
  needs "scripts/publish-image pushes the release's index to the registry, its digest kept"
  local pulled
  release_index
  for pulled in "${platforms[@]}"; do
    [ "$pulled" != "linux/$(platform)" ] || continue
    docker_pull "$pulled" --platform "$pulled"
    engine rmi -f "$repository@$index" >/dev/null
  done
}

@test "ctr images pull --platform of each platform: the index, the release's layer" {
  needs "scripts/publish-image pushes the release's index to the registry, its digest kept"
  local pulled got
  release_index
  for pulled in "${platforms[@]}"; do
    ctr images pull --plain-http --platform "$pulled" "$repository:$version" >/dev/null
    got=$(ctr images ls | awk -v name="$repository:$version" '$1 == name { print $3 }')
    [ "$got" = "$index" ] || fail "ctr images pull --platform $pulled gave $got, not the index $index"
    ctr content get "${layer_of[$pulled]}" | cmp -s - <(oci_blob "${layer_of[$pulled]}") ||
      fail "containerd holds no $pulled layer as the release's"
    ctr images rm --sync "$repository:$version" >/dev/null
    step "ctr images pull --platform $pulled: $index, the release's layer"
  done
}

@test "podman pull --platform of each platform: the index's image of that platform" {
  needs "scripts/publish-image pushes the release's index to the registry, its digest kept"
  local pulled got expected
  release_index
  for pulled in "${platforms[@]}"; do
    logged podman-pull podman pull -q --tls-verify=false --platform "$pulled" "$repository:$version"
    # Its digest is the index's, which it pulled; its repository digests,
    # that and the platform's manifest, which tells arm/v6 from arm/v7:
    # podman 4.3 shows no variant (and warns that the image has none, though
    # its configuration names it).
    got=$(podman image inspect "$repository:$version" |
      jq -r '.[0] | "\(.Os)/\(.Architecture) \(.Digest) \(.RepoDigests | sort | join(" "))"')
    expected=$(printf '%s\n' "$repository@$index" "$repository@${manifest_of[$pulled]}" | sort | tr '\n' ' ')
    [ "$got" = "$(cut -d/ -f1,2 <<<"$pulled") $index ${expected% }" ] || fail "podman pull --platform $pulled gave: $got"
    podman rmi -f "$repository:$version" >/dev/null
    step "podman pull --platform $pulled: the index's image of $pulled"
  done
}

# The release's index, and each platform's manifest and layer in it: sets
# $index and the tables manifest_of, layer_of and file_of (the release
# file of each platform that scripts/device-cpus names).
oci_blob() { tar -xOf "$release_dir/ddns-client-$version-oci.tar" "./blobs/sha256/${1#sha256:}"; }
release_index() {
  local platform manifest suffix cpu_platforms served
  index=$(oci_index_digest "$release_dir/ddns-client-$version-oci.tar")
  # The digest that the release names, for the README's pulls.
  [ "$(cat "$release_dir/ddns-client-$version-image-digest")" = "$index" ] ||
    fail "the release names the image $(cat "$release_dir/ddns-client-$version-image-digest"), not its index $index"
  declare -gA manifest_of=() layer_of=() file_of=()
  while read -r platform manifest; do
    manifest_of[$platform]=$manifest
    layer_of[$platform]=$(oci_blob "$manifest" | jq -r '.layers[0].digest')
  done < <(oci_blob "$index" | jq -r "$oci_platform_jq"' .manifests[] | "\(platform) \(.digest)"')
  while read -r _ suffix _ _ _ _ _ cpu_platforms _; do
    for served in ${cpu_platforms//,/ }; do
      [ "$served" = - ] || file_of[$served]=$release_dir/ddns-client-$version-$suffix
    done
  done < <(device_cpus)
  mapfile -t platforms < <(printf '%s\n' "${!file_of[@]}" | sort)
  for served in "${platforms[@]}"; do
    [ -n "${manifest_of[$served]-}" ] || fail "the release's index has no $served"
  done
}

# pulled_file IMAGE: the client in IMAGE's layer, as docker save gives it.
pulled_file() {
  local saved=$work/state/saved
  rm -rf "$saved" && mkdir -p "$saved"
  engine save "$1" | tar -xf - -C "$saved"
  tar -xOf "$(find "$saved" -name layer.tar)" ddns-client
}

# docker_pull PLATFORM [OPTION...]: docker pull, with the options, by the
# digest that the release names, as the README pulls it, gives PLATFORM's
# image of the index, with the release's file.
docker_pull() {
  local pulled=$1 got
  shift
  engine pull -q "$@" "$repository@$index" >/dev/null
  got=$(engine image inspect -f '{{.Os}}/{{.Architecture}}{{if .Variant}}/{{.Variant}}{{end}} {{join .RepoDigests " "}}' \
    "$repository@$index")
  [ "$got" = "$pulled $repository@$index" ] || fail "docker pull $* gave: $got"
  pulled_file "$repository@$index" | cmp -s - "${file_of[$pulled]}" ||
    fail "the $pulled layer that docker pulled is not ${file_of[$pulled]##*/}"
  step "docker pull $*: $pulled, $index, the layer ${file_of[$pulled]##*/}"
}
