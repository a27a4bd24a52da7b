#!/bin/sh
# Signs the VORLAN VPN programs at install time, as root.
#   sign-install.sh [--key-dir DIR] PROGRAM...
# Makes a fresh Ed25519 signer, writes "<program>.sig" beside each program
# (a signature over "vorlan-executable-sha256:" and the program's SHA-256),
# keeps only the public key (DIR/signer.pub, read by the helper) and deletes
# the private key. No key is ever part of the source or the package.
set -eu

key_dir=/etc/com.vorlan.vpn.mac.helpertool
if [ "${1:-}" = "--key-dir" ]; then
    key_dir=$2
    shift 2
fi
if [ "$#" -eq 0 ]; then
    echo "usage: $0 [--key-dir DIR] PROGRAM..." >&2
    exit 64
fi

umask 077
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

openssl genpkey -algorithm ed25519 -out "$work/signer.key" 2>/dev/null
for program in "$@"; do
    real=$(readlink -f "$program")
    [ -f "$real" ] || { echo "no such program: $program" >&2; exit 66; }
    { printf 'vorlan-executable-sha256:'; openssl dgst -sha256 -binary "$real"; } > "$work/signed"
    openssl pkeyutl -sign -rawin -inkey "$work/signer.key" -in "$work/signed" -out "$work/program.sig"
    install -m 0644 "$work/program.sig" "$real.sig.new"
    mv -f "$real.sig.new" "$real.sig"
done

mkdir -p "$key_dir"
chmod 0700 "$key_dir"
openssl pkey -in "$work/signer.key" -pubout -out "$key_dir/signer.pub.new"
chmod 0644 "$key_dir/signer.pub.new"
mv -f "$key_dir/signer.pub.new" "$key_dir/signer.pub"
