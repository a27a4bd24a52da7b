#!/usr/bin/env bash
# Builds the Debian package from a built tree, checks it with lintian, installs
# it, asks the installed app its version, and purges it: afterwards nothing of
# it is left (programs, units, signatures, signing key), and a kill-switch table
# left loaded is lifted by the removal.
# Usage: package_test.sh BUILD_DIR VERSION. Exit 77: skipped.
set -euo pipefail
build=$1
version=$2
skip() {
    echo "SKIPPED: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in dpkg cpack lintian ip nft getcap; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
if dpkg-query -W -f='${Status}' vorlan-vpn 2>/dev/null | grep -q " installed"; then
    skip "vorlan-vpn is installed on this machine; the test leaves it alone"
fi

work=$(mktemp -d)
ns=vorlanpkg$$
cleanup() {
    dpkg --purge vorlan-vpn >/dev/null 2>&1 || true
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    exit 1
}

echo "== cpack"
(cd "$build" && cpack -G DEB -B "$work") >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    fail "cpack"
}
deb="$work/vorlan-vpn_${version}_amd64.deb"
[ -f "$deb" ] || fail "no $(basename "$deb") in: $(ls "$work")"

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian found errors"

echo "== install"
dpkg -i "$deb" || fail "dpkg -i"
out=$(/usr/bin/VORLANVPN --version) || fail "VORLANVPN --version"
echo "$out"
[[ "$out" == "VORLANVPN $version"* ]] || fail "unexpected version: $out"
getcap /usr/libexec/vorlan/com.vorlan.vpn.mac.packet-tunnel | grep -q cap_net_admin || fail "tunnel capability"
getcap /usr/libexec/vorlan/com.vorlan.vpn.mac.packet-tunnel | grep -q cap_dac_override || fail "tunnel capability for the WireGuard socket"
dpkg -s wireguard-go wireguard-tools >/dev/null 2>&1 || fail "WireGuard dependencies"
[ -f /etc/com.vorlan.vpn.mac.helpertool/signer.pub ] || fail "no signer key"
for program in /usr/bin/VORLANVPN /usr/bin/VORLANVPNLauncher /usr/libexec/vorlan/com.vorlan.vpn.mac.packet-tunnel \
    /usr/libexec/vorlan/com.vorlan.vpn.mac.helpertool; do
    # What the helper verifies: its prefix and the program's SHA-256.
    { printf 'vorlan-executable-sha256:'; openssl dgst -sha256 -binary "$program"; } >"$work/signed"
    openssl pkeyutl -verify -rawin -pubin -inkey /etc/com.vorlan.vpn.mac.helpertool/signer.pub -in "$work/signed" \
        -sigfile "$program.sig" >/dev/null || fail "$program is not signed by this machine's signer"
done
[ -f /usr/share/vorlan/Info.plist ] || fail "resources missing"
grep -q "x-scheme-handler/dalvex" /usr/share/applications/vorlan-dalvex-url-handler.desktop || fail "scheme handler"

echo "== purge (inside a namespace holding a kill-switch table)"
ip netns add "$ns"
ip netns exec "$ns" nft add table inet vorlan_killswitch
ip netns exec "$ns" dpkg --purge vorlan-vpn || fail "dpkg --purge"
if ip netns exec "$ns" nft list table inet vorlan_killswitch >/dev/null 2>&1; then
    fail "the kill-switch table outlived the package"
fi
left=$(ls -d /usr/bin/VORLANVPN* /usr/libexec/vorlan /usr/share/vorlan /etc/com.vorlan.vpn.mac.helpertool \
    /lib/systemd/system/com.vorlan.vpn.mac.helpertool.* \
    /usr/lib/systemd/system/com.vorlan.vpn.mac.helpertool.* /etc/systemd/system/com.vorlan.vpn.mac.helpertool.* \
    /etc/systemd/system/*/com.vorlan.vpn.mac.helpertool.* /usr/share/applications/vorlan-* 2>/dev/null || true)
[ -z "$left" ] || fail "left after purge: $left"
echo "package test passed"
