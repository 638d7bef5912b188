#!/usr/bin/env bash
# only_devices.sh DEVICE... -- COMMAND...: runs COMMAND (root) in a mount namespace of its
# own whose /dev holds only the given block devices, each with its partition nodes, besides
# the terminal and null devices: the program started there lists exactly the test's disks,
# whatever the machine holds (other disks, other test trees' loop devices). The kernel's
# mounts still reach the namespace (a partition the test mounts is seen mounted), and
# nothing done in it reaches the machine.
set -eu
if [ -z "${QV_ONLY_DEVICES_INSIDE:-}" ]; then
  command -v unshare >/dev/null || { echo "only_devices.sh: unshare not installed" >&2; exit 125; }
  exec env QV_ONLY_DEVICES_INSIDE=1 unshare -m --propagation slave bash "$0" "$@"
fi
unset QV_ONLY_DEVICES_INSIDE
devices=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do devices+=("$1"); shift; done
[ $# -gt 0 ] && shift
dev=$(mktemp -d)
mount -t tmpfs -o mode=755 qvdev "$dev"
for node in null zero full random urandom tty ptmx; do
  [ -e "/dev/$node" ] && cp -a "/dev/$node" "$dev/"
done
mkdir "$dev/pts" "$dev/shm"
mount --bind /dev/pts "$dev/pts"
ln -s /proc/self/fd "$dev/fd"
ln -s /proc/self/fd/0 "$dev/stdin"
ln -s /proc/self/fd/1 "$dev/stdout"
ln -s /proc/self/fd/2 "$dev/stderr"
for d in "${devices[@]}"; do
  for node in "$d" "$d"p[0-9]*; do
    [ -b "$node" ] && cp -a "$node" "$dev/${node#/dev/}"
  done
done
mount --move "$dev" /dev
rmdir "$dev" 2>/dev/null || true
exec "$@"
