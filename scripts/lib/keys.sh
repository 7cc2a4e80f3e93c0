# shellcheck shell=bash
# The release keys, and the signatures made with them. Sourced, never run.
# shellcheck source=scripts/lib/build.sh
. "${BASH_SOURCE[0]%/*}/build.sh"

# The release keys: DDNS_RELEASE_KEYS names a folder outside the repository
# that holds them (RELEASING.md).
#
# release_key_file NAME: the path of the key NAME in DDNS_RELEASE_KEYS;
# fails when it is not there.
release_key_file() {
  [ -f "$DDNS_RELEASE_KEYS/$1" ] || fail "no $1 in DDNS_RELEASE_KEYS ($DDNS_RELEASE_KEYS); RELEASING.md says how to make it"
  echo "$(cd "$DDNS_RELEASE_KEYS" && pwd)/$1"
}

# release_key_load: imports the key into a keyring of its own, in a scratch
# folder, and sets $release_key to its fingerprint; without
# DDNS_RELEASE_KEYS, sets it empty. Needs make_scratch.
release_key_load() {
  release_key=""
  [ -n "${DDNS_RELEASE_KEYS-}" ] || return 0
  local key listing made
  key=$(release_key_file openpgp.key)
  export GNUPGHOME=$scratch/gnupg
  mkdir -m 0700 "$GNUPGHOME"
  # gpg starts an agent of its own for the keyring; it ends with the script.
  at_exit 'gpgconf --homedir "$GNUPGHOME" --kill all 2>/dev/null || true'
  gpg --batch --quiet --import "$key" 2>/dev/null || fail "gpg cannot import $key"
  listing=$(gpg --batch --with-colons --list-secret-keys)
  release_key=$(awk -F: '$1 == "fpr" { print $10; exit }' <<<"$listing")
  [ -n "$release_key" ] || fail "$key holds no secret key"
  # A signature is dated by the last commit, or by the key's making if that
  # came later: gpg takes no key to sign before it was made.
  made=$(awk -F: '$1 == "sec" { print $6; exit }' <<<"$listing")
  release_time=$(commit_time)
  [ "$made" -le "$release_time" ] || release_time=$made
}

# openwrt_keys_load: sets $usign_key and $apk_key to the secret keys of the
# OpenWrt feeds in DDNS_RELEASE_KEYS: usign.key, usign's Ed25519 key, for
# opkg's Packages, and apk.rsa, an RSA key in PEM, for apk's packages.adb and
# packages; without DDNS_RELEASE_KEYS, sets both empty.
# shellcheck disable=SC2034 # for the scripts that source this
openwrt_keys_load() {
  usign_key="" apk_key=""
  [ -n "${DDNS_RELEASE_KEYS-}" ] || return 0
  usign_key=$(release_key_file usign.key)
  apk_key=$(release_key_file apk.rsa)
}

# openwrt_feed_address: with the release keys, where the release's openwrt/
# folder will be published (DDNS_OPENWRT_FEED), without a last slash: the
# client's packages carry their feed's line, so that a router that got one
# from a file keeps it current from the feed. It goes into the routers'
# feed lists as it is, so it must be one http(s) address, of no space or
# quote. Empty without DDNS_RELEASE_KEYS, which make the feeds.
openwrt_feed_address() {
  [ -n "${DDNS_RELEASE_KEYS-}" ] || return 0
  local feed=${DDNS_OPENWRT_FEED-}
  feed=${feed%/}
  [ -n "$feed" ] || fail "set DDNS_OPENWRT_FEED to the address where the release's openwrt/ folder will be published"
  [[ $feed =~ ^https?://[A-Za-z0-9._~:/?#@!$\&*+,\;=%-]+$ ]] ||
    fail "DDNS_OPENWRT_FEED ($feed) is not an http or https address"
  echo "$feed"
}

# release_sign clear|detach FILE OUTPUT: FILE signed with the release key,
# armoured, clear-signed or as a detached signature, dated as
# release_key_load says: the same key and commit give the same bytes, since
# an Ed25519 or RSA signature is deterministic.
release_sign() {
  local how=--clearsign
  [ "$1" = clear ] || how=--detach-sign
  rm -f "$3"
  gpg --batch --quiet --armor --local-user "$release_key" --digest-algo SHA512 \
    --faked-system-time "$release_time!" "$how" --output "$3" "$2" 2>/dev/null ||
    fail "gpg could not sign $2"
}
