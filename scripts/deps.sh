#!/usr/bin/env bash
# Installs the Debian packages the client, its tools and its tests need, when any is missing.
set -euo pipefail
PKGS=(build-essential cmake ninja-build pkg-config git
      qt6-base-dev tcl8.6-dev libsdl2-dev libsodium-dev libpng-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      clang libclang-rt-14-dev
      xvfb xdotool imagemagick xauth dbus desktop-file-utils libsqlite3-dev
      python3-fonttools fonts-dejavu-core)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
