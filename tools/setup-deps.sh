#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libbrotli-dev libzip-dev libpng-dev libdeflate-dev
  libicu-dev
  libgumbo-dev libseccomp-dev libboost-dev libgtest-dev googletest libcpp-httplib-dev
  libx11-dev libxtst-dev libxrandr-dev libxres-dev libxext-dev libxi-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  xvfb x11-xkb-utils xcompmgr metacity xfwm4 openbox dbus-daemon xclip imagemagick chromium fonts-noto-color-emoji iputils-ping util-linux procps curl
  zip unzip jq
  openssl
)
missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node may come from another packaging that bundles npm; only a machine
# without it gets Debian's.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
# The demo's window check is a Python script.
command -v python3 >/dev/null 2>&1 || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then SUDO=; else SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
