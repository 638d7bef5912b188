# quilview under tmux on ext4, NTFS and FAT32 images made here, opened as raw files: Sector
# info. of a file's sector names the file as debugfs and ntfsinfo do, and its "Goto sector"
# shows the bytes dd gives for that sector; Inode path and MFT path name the file; Support
# info. gives the layout; Esc during a long search of the start of a chain gives the
# canceled text, and the next search works.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvinfo$$"
WORK="$(mktemp -d)"
FAILURES=0

source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in mke2fs debugfs mkntfs ntfscp ntfsinfo mkfs.fat mcopy mshowfat python3; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

open_raw() {  # open_raw FILE
  choose_last_item M-s "Raw file"
  wait_for "Raw file" 5 || return 1
  type_field "$1"
  keys Enter
  sleep 1
}
# The hex line of a sector's first 16 bytes as the hex view shows it ("000: 4D 5A ...").
# The hex of a sector's first 16 bytes as the hex view shows them ("4D 5A ..."), whatever
# offset the view gives their line.
dd_bytes() {  # dd_bytes IMAGE SECTOR
  dd if="$1" bs=512 skip="$2" count=1 2>/dev/null | head -c 16 | od -An -tx1 |
    tr 'a-f' 'A-F' | sed 's/^ *//'
}
sector_info() {  # sector_info SECTOR
  choose_item M-i "Se"
  wait_for "Please give sector for which getting information." 3 || return 1
  type_field "$1"
  keys Enter
}
# A file whose every sector starts with its own text, so that dd's line names the sector.
numbered_file() {  # numbered_file PATH SECTORS
  python3 -c "
import sys
with open(sys.argv[1], 'wb') as f:
    for i in range(int(sys.argv[2])):
        f.write(('SECTOR-%06d...' % i).encode().ljust(512, b'.'))" "$1" "$2"
}

cd "$WORK"
numbered_file "$WORK/data.bin" 200

# ext4 made from a folder: the file's fourth block.
mkdir -p "$WORK/tree/sub"
cp "$WORK/data.bin" "$WORK/tree/sub/data.bin"
EXT="$WORK/ext4.img"
MKE2FS_CONFIG=/dev/null mke2fs -q -F -t ext4 -b 4096 -d "$WORK/tree" "$EXT" 64M >/dev/null 2>&1
EXT_INODE=$(debugfs -R "stat /sub/data.bin" "$EXT" 2>/dev/null | sed -n 's/^Inode: \([0-9]*\).*/\1/p')
EXT_BLOCK=$(debugfs -R "bmap /sub/data.bin 3" "$EXT" 2>/dev/null)
EXT_SECTOR=$((EXT_BLOCK * 8 + 5))

# NTFS filled by ntfscp: the file's third cluster.
NTFS="$WORK/ntfs.img"
truncate -s 32M "$NTFS"
mkntfs -F -f -Q -q -c 4096 "$NTFS" >/dev/null 2>&1
ntfscp -f "$NTFS" "$WORK/data.bin" /data.bin >/dev/null 2>&1
NTFS_RECORD=$(ntfsinfo -F /data.bin "$NTFS" 2>/dev/null | sed -n 's/.*Dumping Inode \([0-9]*\).*/\1/p')
NTFS_LCN=$(($(ntfsinfo -v -F /data.bin "$NTFS" 2>/dev/null | awk '/Runlist:/{getline; print $2; exit}')))
NTFS_CLUSTER=$((NTFS_LCN + 2))
NTFS_SECTOR=$((NTFS_CLUSTER * 8 + 3))

# FAT32 with a file, and a chain of 150,000 clusters linked downwards: each cluster's
# predecessor is the next one up, so that walking back to the chain's start scans the used
# clusters once per step.
FAT="$WORK/fat32.img"
mkfs.fat -C -F 32 -s 1 "$FAT" 131072 >/dev/null
MTOOLS_SKIP_CHECK=1 mcopy -i "$FAT" "$WORK/data.bin" ::/DATA.BIN
FAT_FIRST=$(MTOOLS_SKIP_CHECK=1 mshowfat -i "$FAT" ::/DATA.BIN | sed -n 's/.*<\([0-9]*\).*/\1/p')
python3 - "$FAT" <<'EOF'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    boot = f.read(512)
    reserved, fats = struct.unpack_from('<HB', boot, 14)
    per_fat = struct.unpack_from('<I', boot, 36)[0]
    low, count = 20000, 150000
    entries = bytearray()
    for c in range(low, low + count):
        entries += struct.pack('<I', c - 1 if c > low else 0x0FFFFFFF)
    for k in range(fats):
        f.seek((reserved + k * per_fat) * 512 + 4 * low)
        f.write(entries)
EOF
FAT_DATA=$(( $(od -An -tu2 -j14 -N2 "$FAT") + 2 * $(od -An -tu4 -j36 -N4 "$FAT") ))

tm kill-server >/dev/null 2>&1
tm -f /dev/null new-session -d -s qv -x 100 -y 30 "$BIN -term no; echo EXIT=\$?; sleep 600"
tm set-option -t qv -g status off >/dev/null 2>&1 || true
wait_for "Support" 10

echo "# ext4: Sector info. of a data block, Goto sector, Inode path, Support info."
open_raw ext4.img
check "the image opens on the ext2 superblock" title_is "Ext2 superblock"
sector_info "$EXT_SECTOR"
check "the sector's block is named" wait_for "It is in block $EXT_BLOCK that is used by a file named:" 10
check "with the file's path" has "/sub/data.bin"
check "and its use" has "that uses it as a data block."
check "in the sector's window" has "Sector $EXT_SECTOR information"
keys Enter
check "Goto sector shows the inode's blocks" title_is "Blocks of inode $EXT_INODE"
check "positioned at the sector, with the bytes dd gives" has "$(dd_bytes "$EXT" "$EXT_SECTOR")"
choose_item M-i "I"
check "the inode entry" wait_for "Please give inode for which getting path." 3
type_field "$EXT_INODE"
keys Enter
check "Inode path names the file" wait_for "It is a file named:" 5
check "by the path debugfs gives" has "/sub/data.bin"
check "in its window" has "Inode $EXT_INODE path"
keys Enter
choose_item M-i "Su"
check "Support info. tells the mode" wait_for "Support is displayed in ext2 mode." 3
check "the block size" has "Block size    : 4096 bytes"
check "and the blocks" has "Nb blocks     : 16384"
keys Enter

echo "# NTFS: Sector info. of a data cluster, Goto sector, MFT path, Support info."
open_raw ntfs.img
check "the image opens on the NTFS boot sector" title_is "NTFS boot sector"
sector_info "$NTFS_SECTOR"
check "the sector's cluster is named" wait_for "It is in cluster $NTFS_CLUSTER used by" 10
check "with the attribute and its record" has "data of \"data\" attribute without name of MFT $NTFS_RECORD"
check "and the file" has "that corresponds to a file named:"
check "by its path" has "/data.bin"
keys Enter
check "Goto sector shows the data attribute" title_is "Data attribute"
check "positioned at the sector, with the bytes dd gives" has "$(dd_bytes "$NTFS" "$NTFS_SECTOR")"
choose_item M-i "M"
check "the record entry" wait_for "Please give number of MFT for which getting path." 3
type_field "$NTFS_RECORD"
keys Enter
check "MFT path names the file" wait_for "It corresponds to a file named:" 5
check "in its window" has "MFT $NTFS_RECORD path"
check "by its path" has "/data.bin"
keys Enter
choose_item M-i "Su"
check "Support info. tells the mode" wait_for "Support is displayed in NTFS mode." 3
check "the cluster size" has "Cluster size  : 4096 bytes"
keys Enter

echo "# FAT32: Esc during a long walk back, then a search that ends"
open_raw fat32.img
check "the image opens on the FAT32 boot sector" title_is "FAT32 boot sector"
sector_info $((FAT_DATA + 20000 - 2))
check "the search runs" wait_for "Searching sector information ..." 5
sleep 1
keys Escape
check "Esc asks whether to cancel" wait_for "Do you want to cancel read/write of sectors?" 10
keys BTab
keys Enter
check "Yes gives the canceled text" wait_for "but searching for start of chain was canceled." 10
check "after the cluster's lead" has "It is in cluster 20000"
keys Escape
sector_info $((FAT_DATA + FAT_FIRST - 2 + 1))
check "the next search ends with the file" wait_for "It is in cluster $((FAT_FIRST + 1)) that is used by a file named:" 10
check "by its path" has "/DATA.BIN"
keys Enter
check "Goto sector shows the file" title_is "File starting at cluster $FAT_FIRST"
check "with the bytes dd gives" has "$(dd_bytes "$FAT" $((FAT_DATA + FAT_FIRST - 2 + 1)))"
check "each cluster headed by its number and first sector" \
  has "Cluster $((FAT_FIRST + 1))/Sector $((FAT_DATA + FAT_FIRST - 1)):"

echo "# FAT32: Cluster info. heads the clusters it shows as GoTo > Cluster does"
cluster_info() {  # cluster_info CLUSTER
  choose_item M-i "Cl"
  wait_for "Please give cluster for which getting information." 3 || return 1
  type_field "$1"
  keys Enter
}
cluster_info 1000
check "a free cluster" wait_for "It is a free cluster." 10
keys Enter
check "Goto sector shows the cluster" title_is "Cluster 1000"
check "headed by the cluster and its sector" has "Cluster 1000/Sector $((FAT_DATA + 998)):"
hasnt "Sector 1000:" || { echo "FAIL: the cluster is headed as a sector"; FAILURES=$((FAILURES + 1)); }
cluster_info $((FAT_FIRST + 2))
check "a cluster of the file" wait_for "It is used by a file named:" 10
keys Enter
check "Goto sector shows the file" title_is "File starting at cluster $FAT_FIRST"
check "the cluster headed by its number and sector" \
  has "Cluster $((FAT_FIRST + 2))/Sector $((FAT_DATA + FAT_FIRST)):"

keys M-x
sleep 0.5
check "the program ends" wait_for "EXIT=0" 5

[ "$FAILURES" = 0 ] || { echo "$FAILURES failures"; exit 1; }
echo "all passed"
