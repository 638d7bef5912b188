# quilview under tmux on an ext4 and an NTFS image made here, both in write mode: the
# messages say what happened. F4 on a directory or on ".." asks for one file; GoTo Block
# titles its view with blocks; saving the content onto the image shown is refused before
# any overwrite question; the ext2 test after a write in the session tells that this
# program is writing the volume; a failed copy in is reported by its failure alone; a copy
# in of a new name onto NTFS says that this volume kind only overwrites existing files.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvmessages$$"
WORK="$(mktemp -d)"
FAILURES=0

source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in mke2fs debugfs e2fsck mkntfs; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

SRC="$WORK/src"
mkdir -p "$SRC/dir1"
printf 'inside the directory\n' >"$SRC/dir1/f.txt"
printf 'at the root\n' >"$SRC/top.txt"
IMG="$WORK/e4.img"
truncate -s 8M "$IMG"
mke2fs -q -t ext4 -d "$SRC" "$IMG" || { echo "FAIL: mke2fs -d"; exit 1; }
NT="$WORK/nt.img"
truncate -s 10M "$NT"
mkntfs -F -f -q "$NT" >/dev/null 2>&1 || { echo "SKIP: mkntfs failed"; exit 0; }
printf 'a small file copied in\n' >"$WORK/small.txt"
# Larger than the ext4 volume: the copy in fails on a write.
head -c 12000000 /dev/zero >"$WORK/big.bin"
printf 'read_only=no\n' >"$WORK/rw.cfg"

# start IMAGE: the program on the image in write mode (no free-size check before a copy,
# so that a copy too large fails on its writes), showing its first view.
start() {
  printf 'raw_file=%s\n' "$1" >"$WORK/options"
  tm kill-server >/dev/null 2>&1
  tm -f /dev/null new-session -d -s qv -x 140 -y 30 \
    "cd $WORK && $BIN -f $WORK/options -cfg $WORK/rw.cfg -ncs -term no; echo EXIT=\$?; sleep 600"
  tm set-option -t qv -g status off >/dev/null 2>&1 || true
  wait_for "Support" "$QV_WAIT"
  keys M-s
  sleep 0.4
  keys Up Enter  # the raw file, the menu's last item
  wait_for "Read/write" "$QV_WAIT"
}
explore() {  # the explorer, the GoTo menu's last item; the keys go to the file list
  keys M-g
  sleep 0.4
  keys Up Enter
  wait_for "Directories:" "$QV_WAIT"
  keys Tab
}
copy_in() {  # copy_in HOST_FILE
  keys F7
  wait_for "File to copy" "$QV_WAIT"
  type_field "$1"
  keys Enter
  wait_for "Copying has ended." "$QV_WAIT"
}

echo "# ext4"
start "$IMG"
check "the ext4 image opens in write mode" has "Ext2 superblock" "Read/write"

choose_item M-g "Block"
wait_for "First cluster:" "$QV_WAIT"
type_field 100
keys Tab
type_field 1
keys Enter
check "GoTo Block titles the view with blocks" title_is "Blocks 100 to 100"

choose_item M-f "Save to"
wait_for "File:" "$QV_WAIT"
type_field "$IMG"
keys Enter
check "saving onto the image shown is refused" wait_for "file is already opened." "$QV_WAIT"
check "before any question to overwrite it" hasnt "This file already exist"
keys Enter
keys Escape
wait_gone "File:" "$QV_WAIT"

explore
check "the list's cursor starts on \"..\"" has ".."
keys F4
check "F4 on \"..\" asks for one file" wait_for "You shall select one file." "$QV_WAIT"
check "instead of an error opening it" hasnt "invalid argument"
keys Enter
wait_gone "You shall select one file." "$QV_WAIT"
keys Down  # dir1
keys F4
check "F4 on a directory asks for one file" wait_for "You shall select one file." "$QV_WAIT"
check "not an error opening it" hasnt "Error opening/creating file"
keys Enter
wait_gone "You shall select one file." "$QV_WAIT"

copy_in "$WORK/small.txt"
check "a file is copied in" has "Files: 1/1 - Directories: 0/0" "Errors list: 0"
keys Enter
wait_gone "Copying has ended." "$QV_WAIT"

choose_item M-i "Test as ext2"
check "the ext2 test after a write" wait_for "Ext2 detection" "$QV_WAIT"
check "finds the superblock valid" has_re 'Super block +: valid'
keys Tab  # Save
keys Enter
wait_for "Save test result to file" "$QV_WAIT"
type_field "$WORK/report.txt"
keys Enter
check "the report is saved" wait_until "$QV_WAIT" test -s "$WORK/report.txt"
check "telling that this program writes the volume" \
  grep -qF "File system state is dirty as this program is writing the volume." "$WORK/report.txt"
check "instead of a read-only dirty flag" fails grep -q "Dirty flag" "$WORK/report.txt"
wait_for "File has been successfully written." "$QV_WAIT"
keys Enter
keys BTab  # from Save back to Ok
keys Enter
wait_gone "Ext2 detection" "$QV_WAIT"

copy_in "$WORK/big.bin"
check "a copy in too large fails on its writes" has "Error on writing file /big.bin"
check "and says nothing wrong after it" hasnt "Error modifying mode of file"
keys Enter
wait_gone "Copying has ended." "$QV_WAIT"
keys M-x
check "the program ends" wait_for "EXIT=0" "$QV_WAIT"
debugfs -R "dump /small.txt $WORK/back.txt" "$IMG" >/dev/null 2>&1
check "debugfs reads the file copied in" cmp -s "$WORK/small.txt" "$WORK/back.txt"

echo "# NTFS"
cp "$NT" "$WORK/nt.orig"
start "$NT"
check "the NTFS image opens in write mode" has "NTFS boot sector" "Read/write"
explore
copy_in "$WORK/small.txt"
check "a new name is refused" has "File /small.txt does not exist and driver is not able to create it: this kind of volume only overwrites existing files."
check "not as a missing file" hasnt "no such file or directory"
check "and nothing is copied" has "Files: 0/1 - Directories: 0/0"
keys Enter
keys M-x
check "the program ends" wait_for "EXIT=0" "$QV_WAIT"

[ "$FAILURES" = 0 ] || { echo "$FAILURES failures"; exit 1; }
echo "all passed"
