# quilview under tmux on an ext4 image made here, opened as a raw file: the superblock view
# it opens on, a group descriptor's inode table block to the inode table, the root
# directory's entry name to that directory's own view, and its block checksum spoiled by
# hand and recomputed by Enter back to the value on the disk.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvext2views$$"
WORK="$(mktemp -d)"
FAILURES=0

source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
command -v mke2fs >/dev/null || { echo "SKIP: mke2fs not installed"; exit 0; }
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

downs() { local i; for ((i = 0; i < $1; i++)); do tm send-keys -t qv Down; done; sleep 0.5; }

mkdir -p "$WORK/pop/d"
echo hi >"$WORK/pop/d/f"
printf '[defaults]\n[fs_types]\n' >"$WORK/mke2fs.conf"
IMG="$WORK/e4.img"
MKE2FS_CONFIG="$WORK/mke2fs.conf" mke2fs -q -F -b 1024 -I 256 \
  -O none,extent,metadata_csum,filetype,sparse_super,ext_attr -d "$WORK/pop" "$IMG" 8M >/dev/null 2>&1 ||
  { echo "FAIL: mke2fs"; exit 1; }
TABLE=$(dumpe2fs "$IMG" 2>/dev/null | sed -n 's/^ *Inode table at \([0-9]*\)-.*/\1/p' | head -1)
DINODE=$(debugfs -R "stat /d" "$IMG" 2>/dev/null | sed -n 's/^Inode: \([0-9]*\).*/\1/p')
DBLOCK=$(debugfs -R "blocks /d" "$IMG" 2>/dev/null | tr -d ' \n')
# The stored checksum of /d's block: its last four bytes (the field shows its first digits
# when the line is narrower than the number).
STORED=$(dd if="$IMG" bs=1024 skip="$DBLOCK" count=1 2>/dev/null | tail -c 4 | od -An -tu4 | tr -d ' ')
STORED=${STORED:0:6}
printf '\xd2\x04\x00\x00' | dd of="$IMG" bs=1 seek=$((DBLOCK * 1024 + 1020)) conv=notrunc 2>/dev/null

tm new-session -d -s qv -x 120 -y 80 "$BIN -term no -nm"
wait_for "Support" 5
sleep 1
choose_last_item M-s "Raw file"
wait_for "Raw file" 5
keys C-a
tm send-keys -t qv -l -- "$IMG"
keys Enter
check "an ext2 image opens as its superblock" wait_for "Ext2 superblock" 5
check "the superblock shows the inode size" wait_for "Inode size                     :  256" 2

choose_item M-g "Group d"
check "the group descriptors open" wait_for "Group 0:" 5
check "the descriptor shows the inode table block" wait_for "Inode table block      :  $TABLE" 2
downs 2
keys Enter
check "Enter on the inode table block opens the inode table of group 0" wait_for "Inode table of group 0" 5
check "the table starts with inode 1" wait_for "Inode 1:" 2

choose_item M-g "Root"
check "the root directory opens" wait_for "Directory of inode 2" 8
# The fourth entry is /d: Inode, Entry length, Name length, File type, Name and Padding
# of the three before it, then its Inode to Name.
downs 22
keys Enter
check "Enter on the entry's name opens that directory" wait_for "Directory of inode $DINODE" 8
check "its entries are shown" wait_for "Name        :  f" 3
# The checksum field of the block's checksum entry, after the three entries.
# The block's last field, the checksum of its checksum entry, spoiled on the disk.
check "the checksum entry shows the spoiled checksum" wait_for "Checksum       :  1234" 3
# Tab steps field by field (Down also steps through the lines of a hex field).
for ((i = 0; i < 22; i++)); do tm send-keys -t qv Tab; done
sleep 0.5
keys Enter
check "Enter recomputes the checksum to the one mke2fs wrote" wait_for "Checksum       :  $STORED" 3
check "the recomputed field is an edit of the display" eval 'screen | sed -n 1p | grep -qF "*"'

keys M-f
sleep 0.5
if [ $FAILURES -ne 0 ]; then echo "$FAILURES failure(s)"; exit 1; fi
echo "all ok"
