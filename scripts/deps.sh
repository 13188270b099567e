#!/usr/bin/env bash
# Installs the Debian packages the project builds with. Safe to run again: it installs
# only what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsystemd-dev dbus-daemon  # the D-Bus baseline of bench/rpc only
  libxerces-c-dev libboost-regex-dev libsqlite3-dev libssl-dev zlib1g-dev
  libudev-dev libgsf-1-dev
  libpng-dev  # program icons (platform/ui)
  libxml2-utils
  htmldoc  # makes the user guide (docs/user-guide.md) into the PDF that Help opens
  gdisk fdisk  # sgdisk and sfdisk check the disk images of the eMMC tests
  python3-olefile  # an independent reader of the compound files the NV backup tests write
  clang libclang-rt-14-dev
  clang-format-16  # the house style, checked by scripts/format.sh --check
  libwxgtk3.2-dev libgtk-3-dev  # real windows (platform/ui/wx); a ZELK_GUI=OFF build needs neither
  xvfb xauth  # the desktop tests run on a virtual X server (xvfb-run)
  openbox x11-utils  # under a window manager of their own, waited for with xprop (scripts/xvfb-test.sh)
)

# One query for all of them: the packages installed, one name a line.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }' || true)
missing=()
for p in "${packages[@]}"; do
  if ! grep -qxF "$p" <<<"$installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
