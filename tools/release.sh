#!/usr/bin/env bash
# Release tooling for Pelmora's self-updater.
#
#   tools/release.sh settings --key KEY.pem --cert CERT.pem
#       prints the build settings that trust this key and certificate
#       (PLM_RELEASE_PUBLIC_KEY_HEX, PLM_SIGNING_CERT_SHA1), as cmake -D arguments.
#   tools/release.sh seal --bundle Pelmora.app --cert CERT.pem [--cert-key KEY.pem | --key KEY.pem]
#       seals the bundle in place: Contents/_CodeSignature/CodeResources lists every entry
#       (type, mode, size, SHA-256, path) and CodeSignature is its detached CMS signature.
#   tools/release.sh release --bundle Pelmora.app --key KEY.pem --cert CERT.pem --url URL \
#           --zip OUT.zip --manifest OUT.json [--version V] [--tier mac-amber] [--cert-key KEY.pem]
#       seals the bundle, zips it (the archive holds Pelmora.app/...), and writes the update
#       manifest for URL, signed with the release key (ECDSA P-256, SHA-256). The version
#       defaults to the bundle's CFBundleShortVersionString; a tester version such as
#       1.0.2-cedar.3 must begin with it.
#
# KEY.pem is the release key (an EC P-256 private key); CERT.pem the signing certificate, whose
# private key is --cert-key (default: KEY.pem). Needs openssl, zip and coreutils.
set -euo pipefail

die() { echo "release.sh: $*" >&2; exit 1; }

command=${1:-}
[ -n "$command" ] || die "usage: release.sh settings|seal|release [options] (see the header of this script)"
shift
bundle="" key="" cert="" certkey="" url="" zipout="" manifest="" version="" tier="mac-amber"
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || die "$1 needs a value"
  case "$1" in
    --bundle) bundle=$2 ;;
    --key) key=$2 ;;
    --cert) cert=$2 ;;
    --cert-key) certkey=$2 ;;
    --url) url=$2 ;;
    --zip) zipout=$2 ;;
    --manifest) manifest=$2 ;;
    --version) version=$2 ;;
    --tier) tier=$2 ;;
    *) die "unknown option $1" ;;
  esac
  shift 2
done
[ -n "$certkey" ] || certkey=$key

# The value of a string key in an Info.plist with <key> and <string> on lines of their own.
plist_string() {
  awk -v k="<key>$2</key>" 'index($0, k) { getline; sub(/.*<string>/, ""); sub(/<\/string>.*/, ""); print; exit }' "$1"
}

key_blob_hex() {
  # The last 64 bytes of the DER public key are X and Y of the uncompressed point.
  printf '4543533120000000%s\n' "$(openssl pkey -in "$1" -pubout -outform DER | tail -c 64 | od -An -v -tx1 | tr -d ' \n')"
}

cert_sha1() {
  openssl x509 -in "$1" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' | tr 'A-F' 'a-f'
}

# One seal line for the entry at relative path $1 (the current folder is the bundle).
seal_line() {
  local rel=$1 type mode size hash target
  IFS='|' read -r type mode size < <(stat -c '%F|%a|%s' -- "$rel")
  mode=$(printf '%04o' "0$mode")
  case "$type" in
    "regular file"|"regular empty file")
      hash=$(sha256sum -- "$rel" | cut -d' ' -f1)
      echo "file $mode $size $hash $rel" ;;
    directory) echo "dir $mode 0 - $rel" ;;
    "symbolic link")
      target=$(readlink -- "$rel")
      size=$(printf '%s' "$target" | wc -c)
      hash=$(printf '%s' "$target" | sha256sum | cut -d' ' -f1)
      echo "link $mode $size $hash $rel" ;;
    *) die "cannot seal $rel ($type)" ;;
  esac
}

seal() {
  [ -d "$bundle" ] && [ -f "$bundle/Contents/Info.plist" ] || die "$bundle is not a bundle"
  [ -f "$cert" ] && [ -f "$certkey" ] || die "seal needs --cert and its key"
  local identifier
  identifier=$(plist_string "$bundle/Contents/Info.plist" CFBundleIdentifier)
  [ -n "$identifier" ] || die "no CFBundleIdentifier in $bundle/Contents/Info.plist"
  rm -rf -- "$bundle/Contents/_CodeSignature"
  local resources
  resources=$(mktemp)
  {
    echo "PLM-SEAL-1"
    echo "identifier $identifier"
    ( cd "$bundle"
      find . -mindepth 1 -path ./Contents/_CodeSignature -prune -o -print0 | LC_ALL=C sort -z |
        while IFS= read -r -d '' path; do
          rel=${path#./}
          case "$rel" in *$'\n'*) die "cannot seal a name with a line feed: $rel" ;; esac
          seal_line "$rel"
        done )
  } > "$resources"
  mkdir -m 0755 "$bundle/Contents/_CodeSignature"
  install -m 0644 "$resources" "$bundle/Contents/_CodeSignature/CodeResources"
  rm -f -- "$resources"
  openssl cms -sign -binary -md sha256 -in "$bundle/Contents/_CodeSignature/CodeResources" \
    -signer "$cert" -inkey "$certkey" -outform DER -out "$bundle/Contents/_CodeSignature/CodeSignature"
  chmod 0644 "$bundle/Contents/_CodeSignature/CodeSignature"
}

# The raw r||s (128 hex digits) of an ECDSA P-256 signature of stdin.
sign_raw_hex() {
  local der
  der=$(mktemp)
  openssl dgst -sha256 -sign "$key" -binary > "$der"
  openssl asn1parse -inform DER -in "$der" | awk -F: '/INTEGER/ { v = $NF; while (length(v) < 64) v = "0" v; printf "%s", tolower(v) }'
  rm -f -- "$der"
}

json_escape() { printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g'; }

release() {
  [ -f "$key" ] || die "release needs --key"
  [ -n "$url" ] && [ -n "$zipout" ] && [ -n "$manifest" ] || die "release needs --url, --zip and --manifest"
  case "$url" in https://*) ;; *) die "the download address must begin with https://" ;; esac
  LC_ALL=C
  case "$url" in *[!!-~]*|*'|'*) die "the download address may hold only printable ASCII without spaces or '|'" ;; esac
  local short
  short=$(plist_string "$bundle/Contents/Info.plist" CFBundleShortVersionString)
  [ -n "$version" ] || version=$short
  [ "${version%%-*}" = "$short" ] || die "version $version does not match the bundle's $short"
  seal
  local parent name zipabs
  parent=$(cd "$(dirname "$bundle")" && pwd)
  name=$(basename "$bundle")
  zipabs=$(cd "$(dirname "$zipout")" && pwd)/$(basename "$zipout")
  rm -f -- "$zipabs"
  ( cd "$parent" && zip -qryX "$zipabs" "$name" )
  local sha sig
  sha=$(sha256sum -- "$zipabs" | cut -d' ' -f1)
  sig=$(printf '%s' "PLM-UPDATE-1|$tier|$version|$sha|$url" | sign_raw_hex)
  [ ${#sig} -eq 128 ] || die "could not sign the manifest"
  printf '{"tier":"%s","version":"%s","url":"%s","sha256":"%s","sig":"%s"}\n' \
    "$tier" "$version" "$(json_escape "$url")" "$sha" "$sig" > "$manifest"
}

case "$command" in
  settings)
    [ -f "$key" ] && [ -f "$cert" ] || die "settings needs --key and --cert"
    echo "-DPLM_RELEASE_PUBLIC_KEY_HEX=$(key_blob_hex "$key")"
    echo "-DPLM_SIGNING_CERT_SHA1=$(cert_sha1 "$cert")" ;;
  seal) seal ;;
  release) release ;;
  *) die "unknown command $command" ;;
esac
