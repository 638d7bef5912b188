# quilview under tmux as a person uses it, on loop devices of partitioned images made here
# (never the machine's own disks): the empty display, the Support menu and its size labels,
# read-write locking and "Unlock supports", the same partition read-write in two displays,
# New display and Close display, About and Alt+X, a partition mounted by the kernel, and a
# listed disk that holds nothing (losetup -d detaches it while the program runs). The
# program runs with a /dev of the test's devices alone: its Support menu is the same
# whatever disks and loop devices the machine holds.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvdisplays$$-0"
SESSIONS=0
WORK="$(mktemp -d)"
FAILURES=0
LOOP=""
LOOP2=""
LOOP3=""
MNT="$WORK/mnt"

tm() { tmux -u -L "$SOCKET" "$@"; }
# fresh_socket: ends the session's server and takes a socket of its own for the next one.
# A server told to stop may still answer for a moment; a new session on its socket can
# reach it and die with it.
fresh_socket() {
  tm kill-server >/dev/null 2>&1
  SESSIONS=$((SESSIONS + 1))
  SOCKET="qvdisplays$$-$SESSIONS"
}
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  mountpoint -q "$MNT" 2>/dev/null && umount "$MNT"
  mountpoint -q "$MNT" 2>/dev/null && umount "$MNT"
  [ -n "$LOOP" ] && losetup -d "$LOOP" 2>/dev/null
  [ -n "$LOOP2" ] && losetup -d "$LOOP2" 2>/dev/null
  [ -n "$LOOP3" ] && losetup -d "$LOOP3" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
if [ "$(id -u)" != 0 ] || ! command -v losetup >/dev/null || ! command -v sfdisk >/dev/null ||
  ! command -v unshare >/dev/null; then
  echo "SKIP: needs root, losetup, sfdisk and unshare"
  exit 0
fi
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

TARGET=qv
source "$(dirname "$0")/../common/tmux_screen.sh"

# menu_disk LABEL: in the open Support menu, the "Disk N" item of this run's disk with that
# size label. The menu lists the test's disks alone: the item is in sight once drawn.
menu_disk() {
  local i d
  for ((i = 0; i < QV_WAIT * 5; i++)); do
    d=$(screen | grep -oE "Disk [0-9]+ \($1\) ->" | head -1 | sed 's/ ->$//')
    [ -n "$d" ] && { echo "$d"; return 0; }
    sleep 0.2
  done
  return 1
}

# Two sizes, so that each disk is told by its label.
quarter=$(($$ % 100 + 1))
# A 73 MiB image and a little more: partition 1 FAT16, partition 2 ext2 (the kernel here
# mounts ext2).
IMG="$WORK/disk.img"
truncate -s $(((292 + quarter) * 256))K "$IMG"
printf 'label: dos\n,20M,6\n,,83\n' | sfdisk -q "$IMG" >/dev/null
mkfs.fat -F 16 --offset 2048 "$IMG" 20480 >/dev/null 2>&1
P2_START=$(sfdisk -d "$IMG" | sed -n 's/.*2 : start= *\([0-9]*\).*/\1/p')
P2_SIZE=$(sfdisk -d "$IMG" | sed -n 's/.*2 : start= *[0-9]*, size= *\([0-9]*\).*/\1/p')
mkfs.ext2 -q -F -E offset=$((P2_START * 512)) "$IMG" $((P2_SIZE / 2)) >/dev/null 2>&1
LOOP=$(losetup -f --show -P "$IMG") || { echo "SKIP: no loop device"; exit 0; }
partx -a "$LOOP" 2>/dev/null
for i in $(seq 1 30); do [ -b "${LOOP}p2" ] && break; sleep 0.2; done
[ -b "${LOOP}p2" ] || { echo "SKIP: the kernel gave no partition nodes"; exit 0; }
mkdir -p "$MNT"
# The program runs in a mount namespace of its own: what the kernel mounts on this shared
# point reaches it (the mounted-partition checks see it).
mount --bind "$MNT" "$MNT" && mount --make-shared "$MNT"
# A second disk of its own size, to move the display to.
IMG2="$WORK/other.img"
truncate -s $(((44 + quarter) * 256))K "$IMG2"
printf 'label: gpt\n,,\n' | sfdisk -q "$IMG2" >/dev/null 2>&1
LOOP2=$(losetup -f --show -P "$IMG2") || { echo "SKIP: no second loop device"; exit 0; }

# The labels the Support menu should give, from the sizes the kernel reports.
label_of() {  # label_of BYTES: "N.NN MB" (every size here lies below 100 MiB, shown in MB)
  awk -v b="$1" 'BEGIN { printf "%.2f MB", b / 1048576 }'
}
DISK_LABEL=$(label_of "$(blockdev --getsize64 "$LOOP")")
OTHER_LABEL=$(label_of "$(blockdev --getsize64 "$LOOP2")")
P1_LABEL=$(label_of "$(blockdev --getsize64 "${LOOP}p1")")
P2_LABEL=$(label_of "$(blockdev --getsize64 "${LOOP}p2")")

# A tall screen: the cascades of the bottom display's Support menu need room below it.
HEIGHT=50
BOTTOM_BAR=$((HEIGHT / 2 + 1))
printf 'read_only=no\n' >"$WORK/rw.cfg"
start_session() {
  fresh_socket
  tm -f /dev/null new-session -d -s qv -x 100 -y "$HEIGHT" \
    "$ONLY_DEVICES $LOOP $LOOP2 -- $BIN -term no -cfg $WORK/rw.cfg; echo EXIT=\$?; sleep 600"
  tm set-option -t qv -g status off >/dev/null 2>&1 || true
  wait_for "Support" 10
}
# The disks of this run appear in the Support menu once the kernel lists them.
for attempt in 1 2 3 4 5 6; do
  start_session
  keys M-s
  if menu_disk "$DISK_LABEL" >/dev/null; then
    keys Escape
    keys M-s
    if menu_disk "$OTHER_LABEL" >/dev/null; then keys Escape; break; fi
  fi
  echo "the image's disks are not listed yet (attempt $attempt)"
  sleep 10
done
keys Escape

check "the empty display shows its bar" line_has 1 "File  Support  GoTo  View  Info"
check "the empty display's status field reads Read-only" line_has 1 "Read-only"
keys M-f
check "the empty whole-screen display's File menu" has "|Configure" "|Load configuration" "|New display" "|Calculator" "|Exit (Alt+X)"
check "no Save configuration or Close display while nothing is shown" fails has "|Save configuration"
check "no Close display while nothing is shown" fails has "|Close display"
keys Escape
keys Escape

# open_disk_item TEXT: opens the Support menu, the cascade of this image's disk, and chooses
# the item whose label starts with the text.
# A disk found once is chosen by its item's text after: typing finds it wherever the menu
# stands.
declare -A DISK_ITEM
open_disk_item() {
  local disk label=${2:-$DISK_LABEL}
  keys M-s
  disk=${DISK_ITEM[$label]:-}
  if [ -z "$disk" ]; then
    disk=$(menu_disk "$label") || return 1
    DISK_ITEM[$label]=$disk
  fi
  type_ahead "$disk"
  sleep 0.3
  keys Enter
  type_ahead "$1"
  sleep 0.3
  keys Enter
  sleep 0.5
}

# modes_of DEVICE: the access modes (r, w, rw) of the program's descriptors of the device.
modes_of() {
  local shell pid fd flags
  shell=$(tm display -p -t qv '#{pane_pid}')
  pid=$(pgrep -P "$shell" | head -1)
  for fd in /proc/"$pid"/fd/*; do
    [ "$(readlink "$fd")" = "$1" ] || continue
    flags=$(awk '/^flags:/ {print $2}' /proc/"$pid"/fdinfo/"${fd##*/}")
    case $((8#$flags & 3)) in 0) echo r ;; 1) echo w ;; 2) echo rw ;; esac
  done | sort -u | xargs
}
# held_by_others DEVICE: a process other than the program has the device open.
held_by_others() {
  local shell pid fd
  shell=$(tm display -p -t qv '#{pane_pid}')
  pid=$(pgrep -P "$shell" | head -1)
  for fd in /proc/[0-9]*/fd/*; do
    case $fd in /proc/"$pid"/*) continue ;; esac
    [ "$(readlink "$fd" 2>/dev/null)" = "$1" ] && return 0
  done
  return 1
}
# A listed disk holds no descriptor; one that is written is held read-write.
not_held() { [ -z "$(modes_of "$1")" ]; }
read_only_held() { [ "$(modes_of "$1")" = r ]; }
read_write_held() { [ "$(modes_of "$1")" = rw ]; }

keys M-s
check_once "the Support menu lists the image's disk with its size label" menu_disk "$DISK_LABEL"
check "a listed disk holds no descriptor" not_held "$LOOP"
check "a listed disk holds no descriptor (the other one)" not_held "$LOOP2"
keys Escape
keys M-s
keys End
check "the Support menu ends with Raw file: End makes it current" current_item_is "Raw file"
keys Home
check "Home goes back to the first item" fails current_item_is "Raw file"
keys Escape
keys M-s
type_ahead "$(menu_disk "$DISK_LABEL")"
sleep 0.3
keys Enter
check "the disk's cascade lists the disk and both partitions with their sizes" \
  has "|Disk" "($DISK_LABEL)  " "Partition 1 ($P1_LABEL)" "Partition 2 ($P2_LABEL)"
keys Escape
keys Escape

# A partition the kernel has mounted opens read-only, with the reason.
if mount "${LOOP}p2" "$MNT" 2>/dev/null; then
  open_disk_item "Partition 2 ($P2_LABEL)"
  check "a kernel-mounted partition is refused for writing" \
    wait_for "Support cannot be explored in write mode." 5
  check "the refusal gives its reason" has "Support has been modified through standard OS access."
  keys Enter
  check "the kernel-mounted partition is shown read-only" line_has 1 "Read-only"
  umount "$MNT"
  # The kernel and udev may hold the partition a moment after the unmount (udev probes it
  # again): the program's lock is only tried once nothing holds it.
  command -v udevadm >/dev/null && udevadm settle --timeout=10 2>/dev/null
  wait_until 10 python3 -c 'import os, sys; os.close(os.open(sys.argv[1], os.O_RDONLY | os.O_EXCL))' \
    "${LOOP}p2" 2>/dev/null
else
  echo "the kernel cannot mount ext2 here: the mounted partition is not tried"
fi

# Read-write: partition 2 is locked.
open_disk_item "Partition 2 ($P2_LABEL)"
check "partition 2 opens read-write" has "Read/write"
check "the disk of a partition in write mode is open for writing" read_write_held "$LOOP"
check "the kernel cannot mount the partition while it is held" \
  fails bash -c "mount '${LOOP}p2' '$MNT' 2>/dev/null || exit 1; umount '$MNT'; exit 0"
# Moving to another disk keeps partition 2 locked (only floppies are let go).
open_disk_item "Disk" "$OTHER_LABEL"
check "the other disk opens read-write" has "Read/write"
keys M-g
check "GoTo of a raw view holds Sector alone" has "|Sector"
check "GoTo has no history items after a new support" fails has "|Back"
keys Escape
keys Escape

# Unlock supports lists partition 2, held for writing though no display shows it; once
# unlocked it is not held any more.
choose_item M-i "Unlock"
wait_for "Select the supports or mounts you want to unlock:" 5
check "the unlock dialog lists partition 2" has "Partition 2 ($P2_LABEL)"
check "the unlock dialog does not list the shown disk" hasnt "($OTHER_LABEL)"
# Back to the list (its current line is marked), then Ok.
keys BTab
keys Tab
keys Enter
sleep 0.5
choose_item M-i "Unlock"
check "once unlocked, partition 2 is no longer held" wait_for "There is no support to unlock." 5
keys Enter
check "once unlocked, its disk is read-only again" read_only_held "$LOOP"
check "once unlocked, the kernel mounts the partition" mount "${LOOP}p2" "$MNT"
mountpoint -q "$MNT" && umount "$MNT"

# Partition 1 read-write in the top display.
open_disk_item "Partition 1 ($P1_LABEL)"
check "partition 1 opens read-write again in the top display" line_has 1 "Read/write"

# Two displays: the bottom one opens on the lower half with its own bar.
choose_item M-f "New display"
check "New display splits the screen: a second bar on row $BOTTOM_BAR" \
  line_has "$BOTTOM_BAR" "Support  GoTo  View  Info"
check "the bottom display starts empty, read-only" line_has "$BOTTOM_BAR" "Read-only"
check "the top display keeps its status" line_has 1 "Read/write"
keys M-f
check "the bottom display's File menu offers Close display" has "|Close display" "|Calculator"
check "the bottom display's File menu has no New display" fails has "|New display"
keys Escape
keys Escape

# The same partition read-write in the bottom display: read-only there, with the message.
open_disk_item "Partition 1 ($P1_LABEL)"
wait_for "This support is already used in read/write mode" 5
check "the second display of a read-write partition is told" \
  has "This support is already used in read/write mode in other display." \
  "It is set in read-only mode in this display."
keys Enter
sleep 0.3
check "the bottom display shows it read-only" line_has "$BOTTOM_BAR" "Read-only"
check "the top display stays read-write" line_has 1 "Read/write"

# Close display on the bottom one: the top display has the whole screen again.
choose_item M-f "Close display"
check "Close display joins the screen again" fails line_has "$BOTTOM_BAR" "Support  GoTo  View  Info"
check "the remaining display is the read-write one" line_has 1 "Read/write"

# About and exit.
choose_item M-i "About"
check "About shows the product and version" wait_for "Quillmap V1.20" 5
keys Enter
keys M-x
check "Alt+X ends the program with status 0" wait_for "EXIT=0" 10

# Raw file through an options file: the partitioned image offers the whole file and its
# parts; Cancel leaves the display empty and the file closed.
printf 'raw_file=%s\n' "$IMG" >"$WORK/raw.opt"
fresh_socket
tm -f /dev/null new-session -d -s qv -x 100 -y 30 "exec $BIN -term no -f $WORK/raw.opt"
tm set-option -t qv -g status off >/dev/null 2>&1 || true
wait_for "Support" 10
choose_last_item M-s "Raw file"
wait_for "Which part of the file do you want to see ?" 5
check "the image's part choice offers all sectors and both partitions" \
  has "| all sectors " "DOS FAT-16" "Linux ext2fs"
keys Escape
check "Cancel closes the part choice" wait_gone "Which part of the file do you want to see ?" 5
keys M-g
check "Cancel leaves the display empty: GoTo has nothing" fails has "|Sector"
keys Escape
pid=$(tm display -p -t qv '#{pane_pid}')
check "no descriptor is left on the image file" \
  fails bash -c "ls -l /proc/$pid/fd | grep -qF -- '$IMG'"
choose_last_item M-s "Raw file"
wait_for "Which part of the file do you want to see ?" 5
keys Down
keys Down
keys Enter
sleep 0.5
keys M-g
check "the second part opens as ext2 (GoTo of its kind)" has "|Superblock" "|Group descriptors"
keys Escape
keys Escape
keys M-x
sleep 0.5

# A listed disk keeps no device from being detached: losetup -d while the program runs
# detaches it at once (it does not merely set autoclear).
IMG3="$WORK/third.img"
truncate -s $(((20 + quarter) * 256))K "$IMG3"
if LOOP3=$(losetup -f --show "$IMG3"); then
  THIRD_LABEL=$(label_of "$(blockdev --getsize64 "$LOOP3")")
  fresh_socket
  tm -f /dev/null new-session -d -s qv -x 100 -y 30 \
    "$ONLY_DEVICES $LOOP3 -- $BIN -term no; echo EXIT=\$?; sleep 600"
  tm set-option -t qv -g status off >/dev/null 2>&1 || true
  wait_for "Support" 10
  keys M-s
  check "the third disk is listed" wait_for "($THIRD_LABEL)" 10
  keys Escape
  check "the listed disk holds no descriptor" not_held "$LOOP3"
  detached="$LOOP3"
  losetup -d "$LOOP3"
  LOOP3=""
  # Another program that lists the machine's devices may hold it meanwhile: the kernel then
  # detaches it once that one lets go, which is no fault of this one.
  others=0
  for ((i = 0; i < QV_WAIT * 2; i++)); do
    [ -e "/sys/block/${detached#/dev/}/loop/backing_file" ] || break
    held_by_others "$detached" && others=1
    sleep 0.5
  done
  check "after losetup -d the program holds nothing of the disk" not_held "$detached"
  if [ ! -e "/sys/block/${detached#/dev/}/loop/backing_file" ]; then
    echo "ok: losetup -d detaches the listed disk while the program runs"
  elif [ "$others" = 1 ]; then
    echo "another program holds $detached: its detach waits for that one"
  else
    echo "FAIL: losetup -d does not detach the listed disk while the program runs"
    FAILURES=$((FAILURES + 1))
  fi
  keys M-x
  check "the program still ends with status 0" wait_for "EXIT=0" 10
fi

if [ "$FAILURES" -ne 0 ]; then echo "$FAILURES check(s) failed"; exit 1; fi
echo "all checks passed"
