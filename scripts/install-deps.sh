#!/usr/bin/env bash
# Installs what building and testing the agent needs on a fresh Debian 12
# machine. Idempotent: packages already present are not fetched again.
set -euo pipefail

packages=(
  build-essential g++ cmake pkg-config
  nlohmann-json3-dev libsqlite3-dev sqlite3 libssl-dev openssl
  libicu-dev uuid-dev
  libgtest-dev libgmock-dev googletest
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev libgles-dev libx11-dev libwayland-dev libsodium-dev libcurl4-openssl-dev libbrotli-dev libarchive-dev xvfb xauth dbus dbus-x11 imagemagick minisign
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "installing: ${missing[*]}" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
