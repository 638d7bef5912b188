# Image files under tmux as a person opens them with Support > Raw file: a read-only display
# holds the file read-only, a display in write mode holds it read-write and locked, so that
# a second quilview on the same image is read-only with the reason (and both writing it is
# impossible); an image attached to a loop device whose partition the kernel has mounted is
# read-only with the reason.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvimage$$-none"
SESSIONS=""
WORK="$(mktemp -d)"
FAILURES=0
LOOP=""
MNT="$WORK/mnt"

source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  local name
  for name in $SESSIONS; do tmux -L "qvimage$$-$name" kill-server >/dev/null 2>&1; done
  mountpoint -q "$MNT" 2>/dev/null && umount "$MNT"
  [ -n "$LOOP" ] && losetup -d "$LOOP" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in mkfs.fat fsck.fat mcopy; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

printf 'read_only=no\n' >"$WORK/rw.cfg"
printf 'read_only=yes\n' >"$WORK/ro.cfg"

# use SESSION: the helpers look at that session (each has a tmux server of its own: one
# told to stop may still answer for a moment).
use() { SOCKET="qvimage$$-$1"; TARGET=$1; }
# start SESSION IMAGE CFG: quilview in a session of its own on the image (the options file
# names it), with the configuration file; the program's id goes to SESSION.pid.
start() {
  printf 'raw_file=%s\n' "$2" >"$WORK/$1.opt"
  SESSIONS="$SESSIONS $1"
  use "$1"
  tm -f /dev/null new-session -d -s "$1" -x 100 -y 30 \
    "sh -c 'echo \$\$ >$WORK/$1.pid; exec $BIN -term no -f $WORK/$1.opt -cfg $3'; echo EXIT=\$?; sleep 600"
  wait_for "Support" "$QV_WAIT"
}
# open_modes SESSION FILE: the access modes (r, w, rw) of the program's descriptors of the
# file, one a line.
open_modes() {
  local pid fd flags
  pid=$(cat "$WORK/$1.pid")
  for fd in /proc/"$pid"/fd/*; do
    [ "$(readlink "$fd")" = "$2" ] || continue
    flags=$(awk '/^flags:/ {print $2}' /proc/"$pid"/fdinfo/"${fd##*/}")
    case $((8#$flags & 3)) in 0) echo r ;; 1) echo w ;; 2) echo rw ;; esac
  done
}
holds() { [ "$(open_modes "$1" "$2" | sort -u | xargs)" = "$3" ]; }  # holds SESSION FILE MODES
# The lock another program meets: a write lock on the file (its inode in /proc/locks).
locked() { grep -q "WRITE.*:$(stat -c %i "$1") " /proc/locks; }

IMG="$WORK/f16.img"
truncate -s 20M "$IMG"
mkfs.fat -F 16 -n IMAGE "$IMG" >/dev/null

# --- read-only display ------------------------------------------------------------------
start ro "$IMG" "$WORK/ro.cfg"
choose_last_item M-s "Raw file"
check "read-only: the image is shown" has "FAT16 boot sector" "Read-only"
check "read-only: the file is held for reading only" holds ro "$IMG" r
check "read-only: nothing locks the file" fails locked "$IMG"
tm kill-server

# --- write mode, and a second program on the same image ---------------------------------
start first "$IMG" "$WORK/rw.cfg"
choose_last_item M-s "Raw file"
check "first: the image is shown in write mode" has "FAT16 boot sector" "Read/write"
check "first: the file is held read-write" holds first "$IMG" rw
check "first: the file is locked" locked "$IMG"

start second "$IMG" "$WORK/rw.cfg"
choose_last_item M-s "Raw file"
check "second: refused for writing, with the reason" \
  has "Support cannot be explored in write mode." "Program cannot lock raw file access"
keys Enter
check "second: the image is shown read-only" has "FAT16 boot sector" "Read-only"
check "second: the file is held for reading only" holds second "$IMG" r
tm kill-server

# The first gives write mode up as it leaves the image: the lock goes with it.
use first
choose_item M-f "Close display"
check "first: the image is no longer held" holds first "$IMG" ""
check "first: the lock is gone" fails locked "$IMG"
tm kill-server
check "the image is still a clean volume" fsck.fat -n "$IMG"

# --- an image behind a mounted loop partition -------------------------------------------
if [ "$(id -u)" != 0 ] || ! command -v losetup >/dev/null || ! command -v sfdisk >/dev/null; then
  echo "SKIP: the loop-device part needs root, losetup and sfdisk"
else
  DISK="$WORK/disk.img"
  truncate -s 24M "$DISK"
  printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q "$DISK" >/dev/null
  LOOP=$(losetup -f --show -P "$DISK") || { echo "FAIL: losetup"; exit 1; }
  partx -a "$LOOP" 2>/dev/null
  for i in $(seq 1 50); do [ -b "${LOOP}p1" ] && break; sleep 0.2; done
  # ext2: the filesystem every kernel here mounts.
  mkfs.ext2 -q -F "${LOOP}p1" >/dev/null 2>&1
  mkdir -p "$MNT"
  if ! mount "${LOOP}p1" "$MNT"; then
    echo "FAIL: the kernel does not mount the loop partition"
    FAILURES=$((FAILURES + 1))
  else
    # all_sectors_of_disk SESSION: Support > Raw file, then the whole image in the part
    # choice.
    whole_disk() {
      choose_last_item M-s "Raw file"
      wait_for "Which part of the file do you want to see ?" "$QV_WAIT"
      keys Enter
    }
    start loopmounted "$DISK" "$WORK/rw.cfg"
    whole_disk
    check "mounted loop: the image is refused for writing, with the reason" \
      has "Support cannot be explored in write mode." "Support is currently in use through Linux access"
    keys Enter
    check "mounted loop: the image is shown read-only" has "Read-only"
    check "mounted loop: the file is held for reading only" holds loopmounted "$DISK" r
    tm kill-server
    umount "$MNT"

    start loopfree "$DISK" "$WORK/rw.cfg"
    whole_disk
    check "unmounted loop: the image opens in write mode" has "Read/write"
    check "unmounted loop: the file is held read-write" holds loopfree "$DISK" rw
    tm kill-server
  fi
fi

[ "$FAILURES" -eq 0 ] || { echo "$FAILURES failure(s)"; exit 1; }
echo "all passed"
