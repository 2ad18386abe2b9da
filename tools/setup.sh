#!/usr/bin/env bash
# Installs everything the build, the application and the tests need on Debian 12.
# Idempotent: quiet and quick when all is present.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  g++ cmake ninja-build pkg-config git
  clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgtk-4-dev libwebkitgtk-6.0-dev libwebkitgtk-6.0-4 libgtk-4-1
  libx11-dev libxtst-dev libxi-dev libxrandr-dev
  libxkbcommon-dev libxkbcommon-x11-dev
  libssl-dev libcurl4-openssl-dev zlib1g-dev
  unzip zip xdg-utils
  xvfb xauth openbox x11-utils xdotool imagemagick
  locales
)
# The machine may carry its own Node.js with npm; Debian's come only when none is there.
command -v npm >/dev/null 2>&1 || PACKAGES+=(nodejs npm)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A decimal-comma locale for the locale tests.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  if [ -f /etc/locale.gen ]; then
    $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
    $SUDO locale-gen >/dev/null 2>&1 || true
  fi
fi

# npm packages, pinned by package-lock.json.
if [ ! -f node_modules/webview-bun/build/libwebview-x64.so ] || [ ! -f node_modules/sortablejs/Sortable.min.js ] \
   || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "setup: npm ci"
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null
fi
