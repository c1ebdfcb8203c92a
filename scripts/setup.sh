#!/usr/bin/env bash
# Installs the build dependencies that are missing (Debian 12, as root or through sudo).
set -euo pipefail

pkgs=(
  build-essential cmake ninja-build pkg-config ccache
  libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-system-dev
  libace-dev uuid-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev lld
  libjpeg62-turbo-dev libjpeg-turbo-progs imagemagick
  libavcodec-dev libavutil-dev libswscale-dev ffmpeg
  iproute2 xdg-utils libfile-mimeinfo-perl desktop-file-utils shared-mime-info xdotool
  libegl-dev libgl-dev libgl1-mesa-dri libpng-dev libx11-dev xvfb
  libfreetype-dev libfontconfig-dev fonts-dejavu-core
  qt6-base-dev libpulse-dev x11-apps
  libasound2-dev
)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
