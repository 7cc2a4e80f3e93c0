#!/usr/bin/env bats
# scripts/release-files for the last commit, run from two clones at
# different paths, with release keys made for this run by RELEASING.md's own
# recipe: the two sets of files are the same to the byte, .deb files,
# repository indexes and signatures included. Then what each file holds.
#
# The files are built for the lab's update server (lab_release_files) and
# kept in build/release-check, their keys in build/release-check.keys, with
# the commit they were made from, for the checks that run them.

setup_file() {
  rm -rf "$work" && mkdir -p "$work"
  lab_start "$work/lab"
}
teardown() { lab_teardown; }
teardown_file() { lab_teardown_file; }

# shellcheck source=.ci/lab/lab.sh
. "$BATS_TEST_DIRNAME/../lab/lab.sh"
work=$common_root/build/release-files-check
kept=$common_root/build/release-check
# in_two_clones's
first=$work/first/ddns-client second=$work/second/at/another/depth/ddns-client
out=$first.out
version=$(project_version)
largest=90000 largest_image=100000

@test "two runs from two clones give the same files, signatures included" {
  local file
  lab_release_keys "$work/keys"
  in_two_clones "$work" release_files
  diff -r "$first.out" "$second.out" >/dev/null || {
    for file in "$first.out"/*; do cmp "$file" "$second.out/${file##*/}" || true; done
    fail "two runs of one commit differ"
  }
  # Kept for the other checks, with the keys, for their newer releases.
  rm -rf "$kept" "$kept.keys" && mkdir -p "${kept%/*}"
  cp -a "$out" "$kept"
  cp -a "$work/keys" "$kept.keys"
  git -C "$first" rev-parse HEAD >"$kept/REVISION"
}

@test "a static file for each device CPU, at most 90000 bytes" {
  needs "two runs from two clones give the same files, signatures included"
  local suffix file description size
  while read -r _ suffix _; do
    file=$out/ddns-client-$version-$suffix
    [ -f "$file" ] || fail "no $file"
    description=$(file -b "$file")
    [[ $description == *"statically linked"* && $description != *interpreter* ]] ||
      fail "$file is not static: $description"
    size=$(stat -c %s "$file")
    [ "$size" -le "$largest" ] || fail "$file is $size bytes, over $largest"
    step "${file##*/}, $size bytes: $description"
  done < <(device_cpus)
}

@test "SHA256SUMS sums every file: a .deb for each architecture, an .ipk and an .apk for each OpenWrt one" {
  needs "two runs from two clones give the same files, signatures included"
  local archs
  cd "$out" || exit
  sha256sum --quiet -c SHA256SUMS || fail "SHA256SUMS does not match the files"
  [ "$(grep -c '  debian/pool/.*[.]deb$' SHA256SUMS)" -eq "$(debian_archs | wc -l)" ] ||
    fail "SHA256SUMS does not sum a .deb for each Debian architecture"
  archs=$(openwrt_archs | wc -l)
  [ "$(grep -c '^[0-9a-f]*  openwrt/.*/ddns-client[-_].*[.]\(ipk\|apk\)$' SHA256SUMS)" -eq $((2 * archs)) ] ||
    fail "not an .ipk and an .apk for each of the $archs OpenWrt architectures"
  [ "$(grep -c '^[0-9a-f]*  openwrt/.*/luci-app-ddns-client[-_].*[.]\(ipk\|apk\)$' SHA256SUMS)" -eq $((2 * archs)) ] ||
    fail "the web page's .ipk and .apk are not in each of the $archs OpenWrt feeds"
}

# The manual page as man shows it, plain text, every section there; and
# contrib/ as released, whose manifests name this version's image.
@test "the manual page as text and the contrib bundle, as the docs name them, both in SHA256SUMS" {
  needs "two runs from two clones give the same files, signatures included"
  local manual=ddns-client-$version-manual.txt bundle=ddns-client-$version-contrib.tar.gz section listing image
  cd "$out" || exit
  for file in "$manual" "$bundle"; do
    grep -q "  $file\$" SHA256SUMS || fail "SHA256SUMS does not sum $file"
  done
  [ "$(head -1 "$manual" | tr -s ' ')" = "DDNS-CLIENT(1) User Commands DDNS-CLIENT(1)" ] ||
    fail "$manual does not begin as the manual page: $(head -1 "$manual")"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" SECURITY EXAMPLES "ACCOUNT FILES" SYSTEMD FILES; do
    grep -qx "$section" "$manual" || fail "$manual has no section $section"
  done
  ! grep -qP '[\x08\x1b]|\\f[BIRP]|^\.[A-Z]' "$manual" || fail "$manual holds terminal codes or troff"
  grep -q 'wysyłam: ver_msg=2' "$manual" || fail "$manual does not show the trace line in UTF-8"
  listing=$(tar -tzf "$bundle" | grep -v '/$' | sort)
  [ "$listing" = "$(printf "ddns-client-$version/contrib/%s\n" account.example compose/compose.yaml kubernetes/cronjob.yaml \
    kubernetes/deployment.yaml openwrt/ddns-client.config runit/log/run runit/run s6/log/run s6/run | sort
    printf "ddns-client-$version/docs/%s\n" containers.md kubernetes.md)" ] ||
    fail "$bundle holds: $listing"
  for image in $(tar -xzOf "$bundle" --wildcards '*/kubernetes/*.yaml' | sed -n 's/^ *image: //p'); do
    [ "$image" = "ddns-client:$version" ] || fail "a manifest in $bundle names $image"
  done
  [ "$(tar -tvzf "$bundle" --wildcards '*/run' | grep -c '^-rwx')" -eq 4 ] || fail "the run files of $bundle are not executable"
}

# The source archive: every file of the commit, under ddns-client-VERSION/,
# as git has it. Then the README's road from source, as written, with the
# release here as its REPO: the download, its check and the unpacking, and
# the build and install, for the lab's update server and into a scratch
# root; the installed client sends the account's datagram.
@test "the source archive is the commit's tree; the README's road from source downloads and checks it, and the client built from it sends" {
  needs "two runs from two clones give the same files, signatures included"
  local archive=ddns-client-$version.tar.gz listing tree road=$work/source root=$work/source-root output
  grep -q "  $archive\$" "$out/SHA256SUMS" || fail "SHA256SUMS does not sum $archive"
  listing=$(tar -tzf "$out/$archive" | grep -v '/$' | sort)
  tree=$(git -C "$first" ls-files | sed "s|^|ddns-client-$version/|" | sort)
  [ "$listing" = "$tree" ] ||
    fail "$archive is not the commit's tree: $(diff <(echo "$listing") <(echo "$tree") | head)"
  rm -rf "$road" "$root" && mkdir -p "$road"
  {
    echo 'set -e'
    readme_block "$archive" | sed -e "s|^REPO=.*|REPO=file://$out|" \
      -e "s|^KEY=.*|KEY=$(release_dir=$out fingerprint ddns-client.asc OpenPGP)|"
    readme_block 'cmake --install build/release' | sed "s|-DUPDATE_HOST=[^ ]*|-DUPDATE_HOST=127.0.0.1|"
  } >"$work/source-road.sh"
  (cd "$road" && DESTDIR=$root logged source-road bash "$work/source-road.sh") || fail "the road from source failed"
  expect_account jan jan tajne dom.example
  forget_datagrams
  output=$(box_run receiver "$root/usr/local/bin/ddns-client" -u jan -p tajne -d dom.example 2>&1) ||
    fail "the client built from source failed: $output"
  expect_datagrams 1 5 jan
  expect_only 1 jan
}

# The signatures, as each release's apt reads them: gpgv with a keyring,
# sqv with the armoured key.
@test "SHA256SUMS, InRelease and Release.gpg are signed by the release key, as gpgv and sqv read them, and FINGERPRINTS names the keys that signed" {
  needs "two runs from two clones give the same files, signatures included"
  local fpr tools signer
  # gpg's own folder is the case's, not the machine's ~/.gnupg.
  export GNUPGHOME=$work/gnupg
  rm -rf "$GNUPGHOME" && mkdir -m 0700 "$GNUPGHOME"
  cd "$out" || exit
  gpg --dearmor <ddns-client.asc >"$work/keyring.gpg"
  both_verify SHA256SUMS.asc SHA256SUMS
  both_verify debian/dists/stable/Release.gpg debian/dists/stable/Release
  # Debian 12's sqv reads no clear-signed file; Debian 13's apt reads
  # InRelease with its own sqv in the apt check.
  gpgv --keyring "$work/keyring.gpg" debian/dists/stable/InRelease >/dev/null 2>&1 || fail "gpgv refuses InRelease"
  step "signed by $(gpg --show-keys --with-colons ddns-client.asc | awk -F: '$1 == "fpr" { print $10; exit }')"
  # FINGERPRINTS, summed and signed, names the keys as the signatures do:
  # the one that sqv prints for SHA256SUMS.asc, and the one that each
  # Packages.sig names; and one apk key.
  grep -q '  FINGERPRINTS$' SHA256SUMS || fail "SHA256SUMS does not sum FINGERPRINTS"
  fpr=$(sqv --keyring ddns-client.asc SHA256SUMS.asc SHA256SUMS 2>&1 | grep -oE '[0-9A-F]{40}' | head -1)
  grep -qx "ddns-client.asc  OpenPGP  $fpr" FINGERPRINTS || fail "FINGERPRINTS does not name $fpr, which sqv says signed: $(cat FINGERPRINTS)"
  tools=$("$common_root/.ci/beds/openwrt/tools")
  signer=$("$tools/bin/usign" -F -x "openwrt/$(machine_openwrt_arch)/Packages.sig")
  grep -qx "openwrt/ddns-client.usign.pub  usign  $signer" FINGERPRINTS || fail "FINGERPRINTS does not name $signer, which signed Packages"
  grep -qxE 'openwrt/ddns-client.pem  apk  SHA256:[0-9a-f]{64}' FINGERPRINTS || fail "FINGERPRINTS names no apk key"
  # The apk key's file, as a router's busybox sums it.
  grep -qx "openwrt/ddns-client.pem  sha256sum  $(busybox sha256sum openwrt/ddns-client.pem | cut -d' ' -f1)" FINGERPRINTS ||
    fail "FINGERPRINTS does not give the sum of the apk key's file as busybox makes it: $(cat FINGERPRINTS)"
  [ "$(wc -l <FINGERPRINTS)" -eq 4 ] || fail "FINGERPRINTS names other keys too: $(cat FINGERPRINTS)"
}

# Each Debian architecture's package: lintian, its files, and its binary
# under qemu-user on each core the line names, sending to the receiver. A
# static one loads nothing of the system's: armhf's runs on a Raspberry Pi
# OS whose libraries are ARMv6 builds, which no Debian library here stands
# in for. The units lie where the native build puts them: the build
# machine's own pkg-config names the folder for every architecture.
@test "each .deb is lintian-clean, holds its files and units, and its program sends under qemu-user" {
  needs "two runs from two clones give the same files, signatures included"
  local arch qemu models isa link deb tags unpacked units native_units="" file claimed model run output program musl libc
  local pool=$out/debian/pool/main/d/ddns-client
  expect_account jan jan tajne dom.example
  while read -r arch qemu models isa link _; do
    deb=$pool/ddns-client_${version}_$arch.deb
    [ -f "$deb" ] || fail "no $deb"
    tags=$(lintian_tags "$deb")
    [ -z "$tags" ] || fail "lintian tags on ${deb##*/}: $tags"
    [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "${deb##*/} is not for $arch"
    unpacked=$work/deb-$arch
    rm -rf "$unpacked" && dpkg-deb -x "$deb" "$unpacked"
    program=$unpacked/usr/bin/ddns-client
    units=$(cd "$unpacked" && find . -name '*.service' -o -name '*.timer' | sort)
    [ -n "$native_units" ] || native_units=$units
    [ "$units" = "$native_units" ] || fail "$arch's units lie elsewhere than the native build's: $units"
    for file in usr/bin/ddns-client usr/share/man/man1/ddns-client.1.gz usr/share/doc/ddns-client/copyright \
      usr/share/doc/ddns-client/examples/account.example; do
      [ -f "$unpacked/$file" ] || fail "$file is not in ${deb##*/}"
    done
    if [ "$isa" != - ]; then
      claimed=$(readelf -A "$program" | sed -n 's/^ *Tag_CPU_arch: //p')
      [ "$claimed" = "$isa" ] || fail "the $arch binary claims $claimed, not $isa"
    fi
    case $link in
      static:*)
        ! readelf -lW "$program" | grep -q INTERP || fail "the $arch binary asks for a dynamic loader"
        ! readelf -dW "$program" | grep -q NEEDED || fail "the $arch binary needs libraries: $(readelf -dW "$program" | grep NEEDED)"
        # The musl of the device CPU that it is built as.
        libc=$(device_cpus | awk -v cpu="${link#static:}" '$1 == cpu { print $4 }')
        if [ "$libc" = source ]; then
          musl=$("$common_root/cmake/toolchains/build-musl" --source-version)
        else
          musl=$(dpkg-query -f '${source:Version}' -W "$libc")
        fi
        [ "$(dpkg-deb -f "$deb" Built-Using)" = "musl (= $musl)" ] ||
          fail "${deb##*/} does not name the musl it carries: Built-Using: $(dpkg-deb -f "$deb" Built-Using)"
        ;;
      dynamic) readelf -lW "$program" | grep -q INTERP || fail "the $arch binary is not the system's dynamic program" ;;
      *) fail "scripts/debian-archs: $arch's link is $link" ;;
    esac
    for model in ${models//,/ }; do
      run=()
      if [ "$arch" != "$(dpkg --print-architecture)" ]; then
        run=("$qemu")
        [ "$model" = - ] || run+=(-cpu "$model")
      fi
      forget_datagrams
      output=$(box_run receiver "${run[@]}" "$program" -u jan -p tajne -d dom.example 2>&1) ||
        fail "the $arch binary${run:+ under ${run[*]}} failed: $output"
      [ -z "$output" ] || fail "the $arch binary${run:+ under ${run[*]}} said: $output"
      expect_datagrams 1 5 jan
      expect_only 1 jan
      step "${deb##*/}: the datagram${run:+ under ${run[*]}}"
    done
    step "${deb##*/}: lintian-clean, $link, its units where the native build puts them"
  done < <(debian_archs)
}

# Each OpenWrt architecture's packages, installed by OpenWrt's own opkg and
# apk in an offline root of that architecture: each carries its CPU's
# static file, which sends the update under qemu-user on the core of
# scripts/openwrt-archs, and a root of another architecture refuses it.
@test "each OpenWrt architecture's packages install in a root of it, whose program sends under qemu-user on that architecture's core, and are refused by another" {
  needs "two runs from two clones give the same files, signatures included"
  local arch cpu core other suffix manager pkg tools run output
  tools=$("$common_root/.ci/beds/openwrt/tools")
  expect_account jan jan tajne dom.example
  while read -r arch cpu core _; do
    suffix=$(device_suffix "$cpu")
    run=()
    [ "$core" = - ] || run=("$(device_cpus | awk -v name="$cpu" '$1 == name { print $6 }')" -cpu "$core")
    # Another architecture: the first of the list that another CPU serves.
    other=$(openwrt_archs | awk -v cpu="$cpu" '$2 != cpu { print $1; exit }')
    for manager in opkg apk; do
      pkg=$out/openwrt/$arch/ddns-client_$version-1_$arch.ipk
      [ "$manager" = opkg ] || pkg=$out/openwrt/$arch/ddns-client-$version-r1.apk
      bare_root "$arch"
      logged "$manager-install-$arch" offline "$manager" "$pkg"
      cmp -s "$router/usr/bin/ddns-client" "$out/ddns-client-$version-$suffix" ||
        fail "$manager: the $arch package does not carry ddns-client-$version-$suffix"
      if [ "$manager" = opkg ]; then
        forget_datagrams
        output=$(box_run receiver "${run[@]}" "$router/usr/bin/ddns-client" -u jan -p tajne -d dom.example 2>&1) ||
          fail "the $arch program${run:+ under ${run[*]}} failed: $output"
        expect_datagrams 1 5 jan
        expect_only 1 jan
      fi
      bare_root "$other"
      ! offline "$manager" "$pkg" >"$work/refused.log" 2>&1 || fail "$manager: a root of $other took the $arch package"
      grep -q -e "incompatible with the architectures configured" -e "arch: $arch" "$work/refused.log" ||
        { cat "$work/refused.log" >&2; fail "$manager: $other refused the $arch package, but not for its architecture"; }
      [ ! -e "$router/usr/bin/ddns-client" ] || fail "$manager: the $arch package left its file on $other"
    done
    step "$arch: both packages carry ddns-client-$version-$suffix, which sends${run:+ under ${run[*]}}, and refuse $other"
  done < <(openwrt_archs)
}

@test "each OpenWrt feed is signed by the release's usign and apk keys, and lists the client and its one web page package" {
  needs "two runs from two clones give the same files, signatures included"
  local arch dir ipk tools first=""
  tools=$("$common_root/.ci/beds/openwrt/tools")
  mkdir -p "$work/apk-keys"
  cp "$out/openwrt/ddns-client.pem" "$work/apk-keys/"
  while read -r arch _; do
    dir=$out/openwrt/$arch
    "$tools/bin/usign" -V -q -m "$dir/Packages" -x "$dir/Packages.sig" -p "$out/openwrt/ddns-client.usign.pub" ||
      fail "usign refuses $arch's Packages.sig"
    zcat "$dir/Packages.gz" | cmp -s - "$dir/Packages" || fail "$arch's Packages.gz is not Packages"
    for ipk in "ddns-client_$version-1_$arch.ipk" "luci-app-ddns-client_$version-1_all.ipk"; do
      grep -qx "Filename: $ipk" "$dir/Packages" &&
        grep -qx "Size: $(stat -c %s "$dir/$ipk")" "$dir/Packages" &&
        grep -qx "SHA256sum: $(sha256sum <"$dir/$ipk" | cut -d' ' -f1)" "$dir/Packages" ||
        fail "$arch's Packages does not name $ipk, its size and its sum"
    done
    logged "apk-verify-$arch" apk_run "$tools" verify --keys-dir "$work/apk-keys" "$dir/packages.adb" \
      "$dir/luci-app-ddns-client-$version-r1.apk"
    [ "$(apk_run "$tools" adbdump "$dir/packages.adb" | sed -n 's/^ *- name: //p')" = \
      "$(printf '%s\n' ddns-client luci-app-ddns-client)" ] || fail "$arch's packages.adb does not list both packages"
    # The web page is one package, the same file in every feed.
    [ -n "$first" ] || first=$(cd "$dir" && sha256sum luci-app-ddns-client*)
    [ "$(cd "$dir" && sha256sum luci-app-ddns-client*)" = "$first" ] || fail "$arch's web page packages differ"
    step "$arch: Packages and packages.adb signed by the release's keys, listing both packages as they are"
  done < <(openwrt_archs)
}

# RELEASING.md's recipes as written, on the keys of two_runs: the new keys'
# public halves given to the current ones, a release with those (ahead of
# the switch), and one with the new keys alone (after it). What users took
# from the first must take the second; the old keys alone must not. Then
# the extension of the key's expiry. Keys and signatures are the same for
# every architecture: the two releases are the machine's own architecture's.
@test "keys rotated and extended by RELEASING.md's recipes: the release ahead of the switch publishes the new keys, which then take the next release's signatures" {
  needs "two runs from two clones give the same files, signatures included"
  local home=$work/rotation ahead=$work/ahead.out after=$work/after.out file arch expiry
  local tools clone=$work/rotation-clone
  tools=$("$common_root/.ci/beds/openwrt/tools")
  rm -rf "$home" "$ahead" "$after" "$clone" && mkdir -p "$home/gnupg"
  git clone -q "$common_root" "$clone"
  machine_only "$clone" "the machine's own architecture"
  # gpg's own folder, for --show-keys, is the case's; reading the secret
  # key starts no agent (--no-autostart), so nothing is left running.
  chmod 0700 "$home/gnupg" && export GNUPGHOME=$home/gnupg
  cp -a "$work/keys" "$home/ddns-release-keys"
  lab_release_keys "$home/ddns-release-keys-2"
  run_recipe RELEASING.md 'public/ddns-client-2.asc' "$home" "a rotation"
  DDNS_RELEASE_KEYS=$home/ddns-release-keys logged release-ahead lab_release_files "$clone/scripts/release-files" "$ahead"
  DDNS_RELEASE_KEYS=$home/ddns-release-keys-2 logged release-after lab_release_files "$clone/scripts/release-files" "$after"
  [ "$(gpg --show-keys --with-colons "$ahead/ddns-client.asc" | grep -c '^pub:')" -eq 2 ] ||
    fail "the release ahead of the switch does not publish both OpenPGP keys"
  for file in openwrt/ddns-client.usign.pub openwrt/ddns-client-2.usign.pub openwrt/ddns-client.pem openwrt/ddns-client-2.pem; do
    grep -q "  $file\$" "$ahead/SHA256SUMS" || fail "the release ahead of the switch does not publish $file"
  done
  [ "$(grep -c '^ddns-client.asc  OpenPGP  ' "$ahead/FINGERPRINTS")" -eq 2 ] && [ "$(wc -l <"$ahead/FINGERPRINTS")" -eq 8 ] ||
    fail "the release ahead of the switch does not list eight fingerprints, two of each kind: $(cat "$ahead/FINGERPRINTS")"
  sqv --keyring "$ahead/ddns-client.asc" "$after/SHA256SUMS.asc" "$after/SHA256SUMS" >/dev/null 2>&1 ||
    fail "the keys published ahead do not take the new key's SHA256SUMS.asc"
  ! sqv --keyring "$out/ddns-client.asc" "$after/SHA256SUMS.asc" "$after/SHA256SUMS" >/dev/null 2>&1 ||
    fail "the old key alone takes the new key's SHA256SUMS.asc"
  gpg --dearmor <"$ahead/ddns-client.asc" >"$home/keyring.gpg"
  gpgv --keyring "$home/keyring.gpg" "$after/debian/dists/stable/InRelease" >/dev/null 2>&1 ||
    fail "the keys published ahead do not take the new key's InRelease"
  arch=$(machine_openwrt_arch)
  "$tools/bin/usign" -V -q -m "$after/openwrt/$arch/Packages" -x "$after/openwrt/$arch/Packages.sig" \
    -p "$ahead/openwrt/ddns-client-2.usign.pub" || fail "ddns-client-2.usign.pub does not take the new Packages.sig"
  ! "$tools/bin/usign" -V -q -m "$after/openwrt/$arch/Packages" -x "$after/openwrt/$arch/Packages.sig" \
    -p "$ahead/openwrt/ddns-client.usign.pub" 2>/dev/null || fail "the old usign key takes the new Packages.sig"
  rm -rf "$home/apk-keys" && mkdir -p "$home/apk-keys"
  cp "$ahead/openwrt/ddns-client-2.pem" "$home/apk-keys/"
  logged apk-verify-rotated apk_run "$tools" verify --keys-dir "$home/apk-keys" "$after/openwrt/$arch/packages.adb"
  # The client's packages ahead of the switch bring both keys, so that a
  # router that takes their upgrade trusts the next release's feed.
  local key listed
  listed=$(tar -xzOf "$ahead/openwrt/$arch/ddns-client_${version}-1_$arch.ipk" ./data.tar.gz | tar -tzf -)
  for key in "$ahead"/openwrt/*.usign.pub; do
    grep -qx "./etc/opkg/keys/$("$tools/bin/usign" -F -p "$key").pub" <<<"$listed" ||
      fail "the .ipk ahead of the switch does not bring ${key##*/}"
  done
  rm -rf "$home/apk-files" && mkdir -p "$home/apk-files"
  logged apk-extract-ahead apk_run "$tools" extract --allow-untrusted --destination "$home/apk-files" \
    "$ahead/openwrt/$arch/ddns-client-$version-r1.apk"
  for key in "$ahead"/openwrt/*.pem; do
    cmp -s "$key" "$home/apk-files/etc/apk/keys/${key##*/}" || fail "the .apk ahead of the switch does not bring ${key##*/}"
  done
  step "ahead of the switch, both keys of each kind published, and brought by the client's packages; they take the new keys' signatures, and the old keys do not"
  expiry() { gpg --no-autostart --show-keys --with-colons "$1" 2>/dev/null | awk -F: '$1 == "sec" || $1 == "pub" { print $7; exit }'; }
  expiry=$(expiry "$home/ddns-release-keys/openpgp.key")
  sleep 1
  run_recipe RELEASING.md 'quick-set-expire' "$home" "extending the key"
  [ "$(expiry "$home/ddns-release-keys/openpgp.key")" -gt "$expiry" ] || fail "the key's expiry was not extended"
  step "the key's expiry extended from $(date -u -d "@$expiry" +%F) to $(date -u -d "@$(expiry "$home/ddns-release-keys/openpgp.key")" +%F)"
}

# The 32-bit x86 file is for a Pentium MMX (OpenWrt's i386_pentium-mmx):
# nothing that the Pentium Pro and later brought, which such a core would
# die on, wherever the code lies (cmov, fcmov and fcomi; SSE's registers,
# its state and its fences; sysenter).
@test "the 32-bit x86 file holds no instruction that a Pentium MMX lacks" {
  needs "two runs from two clones give the same files, signatures included"
  local suffix="" triple file later
  read -r suffix triple < <(device_cpus | awk '$1 == "i386" { print $2, $3 }') || true
  [ -n "$suffix" ] || fail "scripts/device-cpus has no i386 line"
  file=$out/ddns-client-$version-$suffix
  later=$("$(device_tool "$triple" objdump)" -d "$file" |
    grep -E $'\t(cmov|fcmov|fcomi|fucomi|sysenter|sysexit|fxsave|fxrstor|ldmxcsr|stmxcsr|sfence|lfence|mfence|movnti|clflush|prefetch)|%[xy]mm' || true)
  [ -z "$later" ] || fail "${file##*/} holds instructions that a Pentium MMX lacks: $(head -5 <<<"$later")"
  step "${file##*/}: no instruction past the Pentium MMX's"
}

@test "the soft-float files (MIPS, PowerPC) use the FPU only in libgcc's helpers, reached only from printf" {
  needs "two runs from two clones give the same files, signatures included"
  local fpu name suffix triple file objdump dump named users fn helpers callers
  while read -r name suffix triple _; do
    [[ $suffix == *-muslsf ]] || continue
    # The FPU's instructions: MIPS's coprocessor 1 and its .s and .d forms;
    # PowerPC's floating-point loads and stores, its f-instructions and its
    # FPSCR moves.
    case $triple in
      mips*) fpu='\t(lwc1|swc1|ldc1|sdc1|lwxc1|swxc1|mtc1|mfc1|mthc1|mfhc1|dmtc1|dmfc1|cfc1|ctc1|bc1[ft]l?|[a-z]+\.[sd])[[:space:]]' ;;
      powerpc*) fpu='\t(lf[sd]u?x?|stf[sd]u?x?|stfiwx|f[a-z]+\.?|mffs\.?|mtfsf?i?\.?|mtfsb[01]\.?|mcrfs)[[:space:]]' ;;
      *) fail "no pattern of FPU instructions for $triple" ;;
    esac
    file=$out/ddns-client-$version-$suffix
    objdump=$(device_tool "$triple" objdump)
    dump=$("$objdump" -d "$file")
    # Stripped, the functions have no names: find them in the unstripped build.
    named=$("$objdump" -d "$first/build/release-files/$name/ddns-client")
    [ "$(grep -cP "$fpu" <<<"$dump" || true)" -eq "$(grep -cP "$fpu" <<<"$named" || true)" ] ||
      fail "${file##*/} and its build differ in floating-point instructions"
    users=$(awk -v fpu="$fpu" '/^[0-9a-f]+ <[^>]*>:$/ { fn = $2 } $0 ~ fpu { print fn }' \
      <<<"$named" | sort -u | tr -d '<>:' | tr '\n' ' ')
    for fn in $users; do
      case $fn in
        __adddf3 | __subdf3 | __muldf3 | __divdf3 | __nedf2 | __eqdf2 | __fixdfsi | __fixunsdfsi | \
          __floatsidf | __floatunsidf) ;;
        # 64-bit MIPS's long double is 128 bits wide, in software.
        __addtf3 | __subtf3 | __multf3 | __eqtf2 | __netf2 | __extenddftf2 | __fixtfsi | __fixunstfsi | \
          __floatsitf | __floatunsitf) ;;
        *) fail "${file##*/}: $fn uses the FPU" ;;
      esac
    done
    helpers=$(sed 's/ $//; s/ /|/g' <<<"$users")
    callers=$(awk -v helpers="<($helpers)>\$" \
      '/^[0-9a-f]+ <[^>]*>:$/ { fn = $2; next } $0 ~ helpers { print fn }' \
      <<<"$named" | sort -u | tr -d '<>:' | tr '\n' ' ')
    for fn in $callers; do
      case $fn in
        printf_core | fmt_fp | frexp | frexpl | pop_arg) ;;
        *) fail "${file##*/}: $fn calls libgcc's floating point" ;;
      esac
    done
    step "${file##*/}: floating point only in ${users}called only by ${callers}"
  done < <(device_cpus)
}

# The OCI index: every platform that scripts/device-cpus names, each with
# the file that serves it, its labels and user, and the Docker archive that
# holds that very image.
@test "the OCI index: each platform's image, its file, labels and user, and its Docker archive" {
  needs "two runs from two clones give the same files, signatures included"
  local suffix cpu_platforms platform platforms manifest config layers size entries labels label
  local docker_archive docker_manifest digest
  declare -A served_by=()
  while read -r _ suffix _ _ _ _ _ cpu_platforms _; do
    [ "$cpu_platforms" = - ] && continue
    for platform in ${cpu_platforms//,/ }; do served_by[$platform]=ddns-client-$version-$suffix; done
  done < <(device_cpus)
  rm -rf "$layout" && mkdir "$layout"
  tar -xf "$out/ddns-client-$version-oci.tar" -C "$layout"
  index=$(jq -r '.manifests[0].digest' "$layout/index.json")
  platforms=$(blob "$index" | jq -r "$oci_platform_jq"' .manifests[] | platform' | sort | tr '\n' ' ')
  [ "$platforms" = "$(printf '%s\n' "${!served_by[@]}" | sort | tr '\n' ' ')" ] ||
    fail "the index holds: $platforms; scripts/device-cpus names: ${!served_by[*]}"
  while read -r manifest platform; do
    config=$(blob "$manifest" | jq -r .config.digest)
    layers=$(blob "$manifest" | jq -r '.layers[].digest')
    [ "$(wc -w <<<"$layers")" -eq 1 ] || fail "$platform: not one layer"
    size=$(($(blob "$manifest" | wc -c) + $(blob "$config" | wc -c) + $(blob "$layers" | wc -c)))
    [ "$size" -le "$largest_image" ] || fail "$platform: $size bytes, over $largest_image"
    entries=$(blob "$layers" | tar -tzf - | tr '\n' ' ')
    [ "$entries" = "ddns-client run/ run/secrets/ " ] || fail "$platform holds: $entries"
    blob "$layers" | tar -xzf - -O ddns-client | cmp -s - "$out/${served_by[$platform]}" ||
      fail "$platform does not carry ${served_by[$platform]}"
    labels=$(blob "$config" | jq -r '.config.Labels | keys | join(" ")')
    for label in title description version licenses source revision; do
      [[ " $labels " == *" org.opencontainers.image.$label "* ]] || fail "$platform has no $label label"
    done
    [ "$(blob "$config" | jq -r .config.User)" = 65534:65534 ] || fail "$platform does not run as 65534"
    # The platform's Docker archive: its manifest.json names this image's
    # config and layer, and these are in it.
    docker_archive=$out/ddns-client-$version-docker-$(tr / - <<<"${platform#linux/}").tar
    [ -f "$docker_archive" ] || fail "$platform has no Docker archive"
    [ "$(stat -c %s "$docker_archive")" -le "$largest_image" ] || fail "${docker_archive##*/} is over $largest_image bytes"
    docker_manifest=$(tar -xOf "$docker_archive" ./manifest.json 2>/dev/null | jq -c .) ||
      fail "${docker_archive##*/} has no manifest.json that Docker reads"
    [ "$docker_manifest" = "$(jq -nc --arg config "blobs/sha256/${config#sha256:}" \
      --arg layer "blobs/sha256/${layers#sha256:}" --arg name "ddns-client:$version" \
      '[{Config: $config, RepoTags: [$name], Layers: [$layer]}]')" ] ||
      fail "${docker_archive##*/} lists: $docker_manifest"
    for digest in "$config" "$layers"; do
      tar -xOf "$docker_archive" "./blobs/sha256/${digest#sha256:}" | cmp -s - <(blob "$digest") ||
        fail "${docker_archive##*/} does not hold $platform's $digest"
    done
    step "$platform, $size bytes: ${served_by[$platform]}, and ${docker_archive##*/}"
  done < <(blob "$index" | jq -r "$oci_platform_jq"' .manifests[] | "\(.digest) \(platform)"')
}

# release_files CLONE: CLONE's release files, in CLONE.out.
release_files() {
  local which=second
  [[ $1 != "$first" ]] || which=first
  DDNS_RELEASE_KEYS=$work/keys logged "release-files-$which" lab_release_files "$1/scripts/release-files" "$1.out"
}

# both_verify SIGNATURE FILE: gpgv and sqv take SIGNATURE of FILE.
both_verify() {
  gpgv --keyring "$work/keyring.gpg" "$@" >/dev/null 2>&1 || fail "gpgv refuses $*"
  sqv --keyring ddns-client.asc "$@" >/dev/null 2>&1 || fail "sqv refuses $*"
}

# bare_root ARCH: an empty root that declares ARCH to both package
# managers; in $router.
bare_root() {
  router=$work/root
  rm -rf "$router"
  mkdir -p "$router"/{etc/apk/keys,usr/lib/opkg,tmp/lock,tmp/run}
  cp "$out/openwrt/ddns-client.pem" "$router/etc/apk/keys/"
  ln -s tmp "$router/var"
  printf '%s\n' 'dest root /' 'lists_dir ext /var/opkg-lists' 'arch all 1' 'arch noarch 1' \
    "arch $1 10" >"$router/etc/opkg.conf"
  echo "$1" >"$router/etc/apk/arch"
}

# offline MANAGER PACKAGE: MANAGER installs PACKAGE into $router, offline,
# the way an image is built.
offline() {
  if [ "$1" = opkg ]; then
    IPKG_NO_SCRIPT=1 LD_LIBRARY_PATH="$tools/lib" "$tools/bin/opkg-cl" -o "$router" -f "$router/etc/opkg.conf" install "$2"
  else
    apk_run "$tools" add --root "$router" --initdb --no-network --no-scripts "$2"
  fi
}

layout=$work/layout
# blob DIGEST: the blob of the unpacked OCI archive.
blob() { cat "$layout/blobs/sha256/${1#sha256:}"; }
