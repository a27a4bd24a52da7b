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
# The reason every root test gives (testing/TestSupport.h).
[ "$(id -u)" -eq 0 ] || skip "needs root and working network namespaces: not root (run the tests as root to include it)"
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

echo "== control"
# Each line of the long description indented by one space: two would show it verbatim.
dpkg-deb -f "$deb" Description | tail -n +2 | grep -vq '^ [^ ]' && fail "description lines not indented by one space"

echo "== lintian"
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" | tee "$work/lintian.log" ||
    fail "lintian found errors or warnings"
# Debian's hardening flags reached the programs.
! grep -E "hardening-no-(bind-now|relro)" "$work/lintian.log" || fail "hardening flags missing"
# Built with _FORTIFY_SOURCE all the same: lintian counts only the fortified
# forms of a short list of calls (read, poll, recv, …), which clang checks
# only where the buffer's size is known when compiling.
grep -E "hardening-no-fortify-functions" "$work/lintian.log" || true

echo "== install"
dpkg -i "$deb" || fail "dpkg -i"
out=$(/usr/bin/VORLANVPN --version) || fail "VORLANVPN --version"
echo "$out"
[[ "$out" == "VORLANVPN $version"* ]] || fail "unexpected version: $out"
bash "$(dirname "$0")/program_options_test.sh" /usr/bin /usr/libexec/vorlan "$version" || fail "program options"
for page in VORLANVPN VORLANVPNLauncher; do
    man -w "$page" >/dev/null 2>&1 || [ -f "/usr/share/man/man1/$page.1.gz" ] || fail "no manual page for $page"
done
getcap /usr/libexec/vorlan/com.vorlan.vpn.mac.packet-tunnel | grep -q cap_net_admin || fail "tunnel capability"
getcap /usr/libexec/vorlan/com.vorlan.vpn.mac.packet-tunnel | grep -q cap_dac_override || fail "tunnel capability for the WireGuard socket"
dpkg -s wireguard-go wireguard-tools >/dev/null 2>&1 || fail "WireGuard dependencies"
dpkg -s strongswan-charon strongswan-swanctl libcharon-extra-plugins libcharon-extauth-plugins >/dev/null 2>&1 || fail "IKEv2 dependencies"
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
