#!/usr/bin/env bash
# Installs everything the build and the tests need on a fresh Debian 12 machine.
# Run as root (CI does); as a normal user it uses sudo.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  # build
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-svg-dev
  qt6-webengine-dev
  libqt6dbus6 libqt6network6 libqt6sql6-sqlite libqt6svg6 qtkeychain-qt6-dev
  libplist-dev libssl-dev libsqlite3-dev libcpp-httplib-dev libnftables-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # the main window's task-bar state under X11
  libxcb1-dev
  # country names in the interface language (ISO 3166 lists and their translations)
  iso-codes
  # test peers and tools
  dbus dbus-x11 gnome-keyring libsecret-tools
  openssl openvpn easy-rsa nftables iproute2 iputils-ping iperf3 tshark trayer tcpdump procps
  wireguard-tools wireguard-go
  # a resolver on each side of the lab's tunnel, for the DNS tests
  dnsmasq-base
  # IKEv2: charon, its VICI plugin (swanctl's package), the userspace ESP path (kernel-libipsec),
  # EAP-MSCHAPv2 and OpenSSL's ciphers
  strongswan-charon strongswan-swanctl libcharon-extra-plugins libcharon-extauth-plugins
  libstrongswan-standard-plugins
  # the Debian package: its checker and the capability tool its install step uses
  lintian libcap2-bin
  # a fresh minimal Debian root the package is installed into, as a user's machine
  mmdebstrap
  xvfb xauth xdg-utils
)
# The machine image may ship its own Node.js with npm; Debian's npm conflicts
# with it. So npm is asked for only while it is missing, and the stamp covers
# the fixed list alone: installing npm does not change it.
need=()
command -v npm >/dev/null 2>&1 || need=(nodejs npm)

# apt runs only when the list changed since the last install, or a package
# is gone (one dpkg-query over the list, well under a second).
stamp=/var/tmp/vorlan-deps.stamp
want="$(printf '%s\n' "${PACKAGES[@]}" | sha256sum | cut -c1-16)"
installed() {
  local ok
  ok="$(dpkg-query -W -f='${db:Status-Abbrev}\n' "${PACKAGES[@]}" 2>/dev/null | grep -c '^ii' || true)"
  [ "$ok" -eq "${#PACKAGES[@]}" ]
}
if [ ${#need[@]} -gt 0 ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ] || ! installed; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${PACKAGES[@]}" "${need[@]}"
  echo "$want" | $SUDO tee "$stamp" >/dev/null
fi

# npm packages: each test peer under testing/ pins its own in package-lock.json,
# and so does the country flag set the app compiles in. `npm ci` runs only
# when node_modules was not installed from this very lock.
for dir in testing/*/ app/resources/flags/; do
  if [ -f "$dir/package-lock.json" ]; then
    lock="$(sha256sum "$dir/package-lock.json" | cut -c1-64)"
    done_stamp="$dir/node_modules/.vorlan-lock.sha256"
    if [ ! -f "$done_stamp" ] || [ "$(cat "$done_stamp")" != "$lock" ]; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
      echo "$lock" >"$done_stamp"
    fi
  fi
done
