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
  libqt6dbus6 libqt6network6 libqt6sql6-sqlite libqt6svg6 qtkeychain-qt6-dev
  libplist-dev libssl-dev libsqlite3-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # test peers and tools
  dbus dbus-x11 gnome-keyring libsecret-tools
  openssl openvpn easy-rsa nftables iproute2 iputils-ping iperf3 tshark trayer tcpdump procps
  xvfb xauth xdg-utils
)
# The machine image may ship its own Node.js with npm; Debian's npm conflicts with it.
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(nodejs npm); fi

stamp=/var/tmp/vorlan-deps.stamp
want="$(printf '%s\n' "${PACKAGES[@]}" | sha256sum | cut -c1-16)"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${PACKAGES[@]}"
  echo "$want" | $SUDO tee "$stamp" >/dev/null
fi

# npm packages: each test peer under testing/ pins its own in package-lock.json,
# and so does the country flag set the app compiles in.
for dir in testing/*/ app/resources/flags/; do
  if [ -f "$dir/package-lock.json" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done

# The "dalvex:" sign-in redirect comes back to the app through an
# x-scheme-handler entry of the user who runs this.
home="${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}"
apps="${XDG_DATA_HOME:-$home/.local/share}/applications"
install -Dm644 app/account/dalvex-url-handler.desktop "$apps/vorlan-dalvex-url-handler.desktop"
if command -v xdg-mime >/dev/null 2>&1; then
  xdg-mime default vorlan-dalvex-url-handler.desktop x-scheme-handler/dalvex || true
fi
