#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test quilview, the 32-bit (i386)
# build and the Windows cross build included: the posix-threaded mingw-w64 compilers for
# x86_64 and i686 with their zlib, and wine with its 32-bit half (without wine32 the x86
# programs do not start, and wine still exits 0). Runs apt-get only when a package is
# missing; needs root (or sudo) for that.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-dev
  libgtest-dev libgmock-dev
  libncurses-dev libgpm-dev zlib1g-dev
  g++-multilib libncurses-dev:i386 zlib1g-dev:i386 libgpm-dev:i386
  tmux python3 util-linux tzdata file xz-utils strace
  dosfstools mtools ntfs-3g fdisk gdisk e2fsprogs sleuthkit
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 libz-mingw-w64-dev
  wine wine64 wine32:i386
)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
updated=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
  updated=1
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  [ $updated -eq 1 ] || $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
