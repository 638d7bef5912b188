# quilview under tmux on an ext4 image made here, opened read/write as a raw file in the
# explorer view: F6 copies one file to a chosen host file and a directory tree into a host
# folder (compared with debugfs rdump), F9 removes a file after its confirmation, F7 copies a
# host file in (read back with debugfs dump); e2fsck -fn finds the volume clean afterwards.
# The Mount button of the destination chooser mounts the FAT partition of an sfdisk image on
# a loop device; a second Mount of it tells its mount name; fsck.fat -n finds the partition
# clean afterwards.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvcprm$$-$RANDOM"
WORK="$(mktemp -d)"
FAILURES=0

tm() { tmux -u -L "$SOCKET" "$@"; }
LOOP=""
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  [ -n "$LOOP" ] && losetup -d "$LOOP" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in mke2fs debugfs e2fsck sfdisk mkfs.fat mtype fsck.fat losetup unshare; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

TARGET=qv
source "$(dirname "$0")/../common/tmux_screen.sh"
LIST_COLUMN=40  # the file list starts at column 40 of the 140-column screen

SRC="$WORK/src"
OUT="$WORK/out"
mkdir -p "$SRC/tree/sub" "$SRC/plain" "$OUT"
printf 'plain text\n' >"$SRC/plain/p.txt"
printf 'alpha\n' >"$SRC/a.txt"
printf 'inner\n' >"$SRC/tree/sub/f"
head -c 70000 /dev/urandom >"$SRC/tree/t.bin"
ln -s sub/f "$SRC/tree/link"
IMG="$WORK/e4.img"
truncate -s 8M "$IMG"
mke2fs -q -t ext4 -d "$SRC" "$IMG" || { echo "FAIL: mke2fs -d"; exit 1; }
head -c 100000 /dev/urandom >"$WORK/in.bin"
# A disk image with one FAT16 partition, seen through a loop device as a disk.
PART="$WORK/part.img"
truncate -s 37M "$PART"
printf 'label: dos\nstart=2048, size=40960, type=6\n' | sfdisk -q "$PART" || { echo "FAIL: sfdisk"; exit 1; }
truncate -s 20M "$WORK/fat.img"
mkfs.fat -F 16 "$WORK/fat.img" >/dev/null
dd if="$WORK/fat.img" of="$PART" bs=512 seek=2048 conv=notrunc status=none
LOOP=$(losetup -f --show "$PART") || { echo "SKIP: no loop device"; exit 0; }
printf 'raw_file=%s\n' "$IMG" >"$WORK/options"
printf 'read_only=no\n' >"$WORK/rw.cfg"

tm new-session -d -s qv -x 140 -y 45 \
  "cd $OUT && env -u DISPLAY LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 $ONLY_DEVICES $LOOP -- $BIN -f $WORK/options -cfg $WORK/rw.cfg -term no; echo EXIT=\$?; sleep 600"
tm set-option -t qv -g status off >/dev/null 2>&1 || true
wait_for "Support" 20 || { echo "FAIL: the program did not start"; exit 1; }
# The raw file is the last item of the Support menu, the explorer the last of GoTo.
choose_last_item M-s "Raw file"
sleep 1.5
keys M-g
sleep 0.4
keys Up Enter
wait_for "Directories:" 10
check "the explorer opens read/write" has "Read/write"
keys Tab  # from the tree to the file list

# --- F6 on one file: a file chooser names the target --------------------------------------
select_row a
keys F6
check "one file gives the Copy destination file chooser" wait_for "Copy destination" 5
type_field "$OUT/copied.txt"
keys Enter
check "the copy ends" wait_for "Copying has ended." 10
check "the counters say one file" has "Files: 1/1 - Directories: 0/0"
keys Enter
check "the target holds the file" cmp "$SRC/a.txt" "$OUT/copied.txt"

# --- F6 on a directory: a directory chooser, the tree copied ------------------------------
select_row tree
keys F6
check "a directory gives the Destination directory chooser" wait_for "Destination directory:" 5
# The current directory line shows the path's start (a long path is cut at the field's end).
check "the chooser starts in the program's directory" has " ${OUT:0:40}" "- out"
keys Enter
check "the tree copy ends" wait_for "Copying has ended." 10
keys Enter
mkdir "$WORK/ref"
debugfs -R "rdump /tree $WORK/ref" "$IMG" >/dev/null 2>&1
check "the tree equals debugfs rdump" diff -r --no-dereference "$WORK/ref/tree" "$OUT/tree"
check "the link stays a link" test "$(readlink "$OUT/tree/link")" = "sub/f"

# --- Mount in the destination chooser: the FAT partition of the loop disk ------------------
# choose_loop_partition: in the support chooser, the loop disk, then its first partition.
choose_loop_partition() {
  wait_for "Partition to mount choice" 5 || return 1
  # The list may hold more disks than the screen shows: page down until the loop disk is
  # seen, then choose it by typing the start of its label.
  local name i label
  name="($(basename "$LOOP"))"
  for ((i = 0; i < 20; i++)); do
    label=$(screen | grep -oE "Disk number [0-9]+ \\$name" | head -1)
    [ -n "$label" ] && break
    keys NPage
  done
  [ -n "$label" ] || return 1
  sleep 1.1
  tm send-keys -t qv -l -- "$label"
  sleep 0.5
  keys Enter
  wait_for "DOS FAT-16" 5 || return 1
  keys Enter
}
select_row tree
keys F6
wait_for "Destination directory:" 5
for i in 1 2 3 4; do keys Tab; done  # from the tree: drives, Ok, Cancel, Mount
keys Enter
check_once "Mount offers the loop disk and its partition" choose_loop_partition
check "the partition is mounted" wait_for "Partition has been mounted as //" 5
MOUNT=$(screen | grep -o "mounted as //[0-9]*" | head -1 | sed 's/mounted as //')
keys Enter
keys Enter  # Mount again
check_once "a second Mount offers it again" choose_loop_partition
check "a second Mount tells the mount name" wait_for "This partition is already mounted as $MOUNT." 5
keys Enter
# Leave the chooser (Esc alone: a key right after it would make an Alt combination).
keys Escape
sleep 1.2
if has "Destination directory:"; then
  echo "FAIL: Esc did not close the destination chooser"
  exit 1
fi

# --- The mount chosen in the drive list from the keyboard: a directory copied into it -----
select_row plain
keys F6
wait_for "Destination directory:" 5
keys Tab  # the tree has the focus: Tab goes to the drives
# The drives: the host roots (other tests may add some), then the mounts in their order;
# the source's own internal mount is no drive to choose, so the partition's mount is last.
for i in $(seq 40); do tm send-keys -t qv Down; done
sleep 0.5
check "the drive list does not offer the internal mount" hasnt "4294967294"
keys Enter
# The line under "Current directory:" names the mount's root.
current_is_mount() {
  screen | awk -v m="$MOUNT/" 'c { exit !($0 ~ ("[|] " m " +[|]")) } /Current directory:/ { c = 1 }'
}
check "Enter in the drive list shows the mount in the tree" wait_until 5 current_is_mount
check "the chooser stays open" has "Destination directory:"
keys Tab  # to Ok
keys Enter
check "the copy into the mount ends" wait_for "Copying has ended." 10
keys Enter

# --- F9: the confirmation, then the entry is gone -----------------------------------------
select_row a
keys F9
check "F9 asks" wait_for "Do you want to remove file or directory" 5
check "No has the focus" bash -c "tmux -u -L $SOCKET capture-pane -p -t qv | grep -qF '>  No  <'"
keys Left Enter
check "the removal ends" wait_for "Removing has ended." 10
keys Enter
sleep 0.5
check "the list no longer shows a.txt" test -z "$(list_row_of a)"

# --- F7: a host file copied into the current directory ------------------------------------
keys F7
check "F7 gives the File to copy chooser" wait_for "File to copy" 5
type_field "$WORK/in.bin"
keys Enter
check "the copy in ends" wait_for "Copying has ended." 10
keys Enter
sleep 0.5
check "the list shows in.bin" test -n "$(list_row_of in)"

keys M-x
wait_for "EXIT=" 10
check "the program ends with 0" has "EXIT=0"
check "e2fsck -fn finds the volume clean" e2fsck -fn "$IMG"
debugfs -R "dump /in.bin $WORK/back.bin" "$IMG" >/dev/null 2>&1
check "debugfs dump gives the copied-in file" cmp "$WORK/in.bin" "$WORK/back.bin"
check "a.txt is gone for debugfs too" bash -c "! debugfs -R 'ls /' '$IMG' 2>/dev/null | grep -q 'a.txt'"

# The image file is read past the loop device: what the device's cache still holds must
# reach the file first.
sync
dd if="$PART" of="$WORK/fat.back" bs=512 skip=2048 count=40960 status=none
check "fsck.fat -n finds the mounted partition clean" fsck.fat -n "$WORK/fat.back"
check "mtype reads the file copied into the mount" \
  bash -c "mtype -i '$WORK/fat.back' ::/plain/p.txt | cmp - '$SRC/plain/p.txt'"

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all copy and remove checks passed"
