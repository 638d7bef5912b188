#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test quilview.
# Runs apt-get only when a package is missing; needs root (or sudo) for that.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-dev
  libgtest-dev libgmock-dev
  libncurses-dev libgpm-dev zlib1g-dev
  tmux python3 util-linux tzdata
  dosfstools mtools ntfs-3g fdisk gdisk e2fsprogs sleuthkit
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
