#!/usr/bin/env bash
# Installs what the Windows cross build and its wine runs need on a Debian machine: the
# posix-threaded mingw-w64 compilers for x86_64 and i686, and wine with its 32-bit half
# (without wine32 the x86 programs do not start, and wine still exits 0). Runs apt-get
# only when a package is missing; needs root (or sudo) for that.
#
# Meant to be merged into install-deps.sh as its Windows block; it adds the i386
# architecture itself when it is not there yet.
set -euo pipefail
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# --- Windows cross build and wine ---
windows_packages=(
  g++-mingw-w64-x86-64 g++-mingw-w64-i686
  libz-mingw-w64-dev
  wine wine64 wine32:i386
)
updated=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
  updated=1
fi
missing=()
for p in "${windows_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  [ $updated -eq 1 ] || $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# --- end of the Windows block ---
