# quilview under tmux on a FAT16 image made here, opened as a raw file with a configuration
# of 16 items a chunk: the boot sector as fsck.fat reads it, the FAT view with its lines,
# Alt+N to the next chunk, Alt+L to an entry and Enter on it, which opens the cluster the
# entry holds with the bytes dd reads there, and F8 (quick access) in the root directory.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvfatviews$$"
WORK="$(mktemp -d)"
FAILURES=0

source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in mkfs.fat mcopy mshowfat fsck.fat; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

dd_line() {  # dd_line IMAGE SECTOR
  dd if="$1" bs=512 skip="$2" count=1 2>/dev/null | head -c 16 | od -An -tx1 |
    tr 'a-f' 'A-F' | sed 's/^ */000: /'
}

IMG="$WORK/f16.img"
truncate -s 20M "$IMG"
mkfs.fat -F 16 "$IMG" >/dev/null
# A file of 147 clusters: its chain runs from the first chunk of 128 entries into the second.
head -c 300000 /dev/urandom >"$WORK/big.bin"
mcopy -i "$IMG" "$WORK/big.bin" ::/BIG.BIN
CHAIN=$(mshowfat -i "$IMG" ::/BIG.BIN)
case "$CHAIN" in *"<2-148>"*) ;; *) echo "FAIL: unexpected chain $CHAIN"; exit 1 ;; esac
FSCK=$(fsck.fat -n -v "$IMG")
DATA=$(printf '%s\n' "$FSCK" | sed -n 's/.*Data area starts at byte [0-9]* (sector \([0-9]*\)).*/\1/p')
SPC=$(($(printf '%s\n' "$FSCK" | sed -n 's/^ *\([0-9]*\) bytes per cluster.*/\1/p') / 512))
ROOTS=$(printf '%s\n' "$FSCK" | sed -n 's/^ *\([0-9]*\) root directory entries.*/\1/p')
printf 'displayed_max_nb_items=16\n' >"$WORK/qv.cfg"

cd "$WORK"
tm kill-server >/dev/null 2>&1
tm -f /dev/null new-session -d -s qv -x 100 -y 30 "$BIN -term no -cfg qv.cfg; echo EXIT=\$?; sleep 600"
tm set-option -t qv -g status off >/dev/null 2>&1 || true
wait_for "Support" 10

echo "# the image opens on its boot sector, read as fsck.fat reads it"
choose_last_item M-s "Raw file"
wait_for "Raw file" 5
type_field f16.img
keys Enter
wait_for "FAT16 boot sector" 5
check "the first view is the FAT16 boot sector" title_is "FAT16 boot sector"
check "bytes per sector" has_re "^Bytes per sector         :  512 *$"
check "sectors per cluster" has_re "^Sectors per cluster      :  $SPC *$"
check "root entries" has_re "^Number of root entries   :  $ROOTS *$"

echo "# the FAT: eight entries a line, 16 lines a chunk"
choose_item M-g "FAT table"
wait_for "Go to item:" 5
check "the FAT16 view" title_is "FAT16"
check "the line of entries 8 to 15 holds the chain" has_re "^ +8  9 +10 +11 +12 +13 +14 +15 +16 *$"
check "the chunk ends with entry 127" has_re "^ +120  121 .* 128 *$"
check "a Next button and no Previous" bash -c "tmux -u -L $SOCKET capture-pane -p -t qv | sed -n 3p | grep -q Next && ! tmux -u -L $SOCKET capture-pane -p -t qv | sed -n 3p | grep -q Previous"

echo "# Alt+N: the next chunk"
keys M-n
sleep 0.5
check "starts at entry 128" has_re "^ +128  129 +130 "
check "the chain ends at 148 and the free entries follow" has_re "^ +144  145 +146 +147 +148 +[0-9]+.? +0 +0 +0 *$"
check "a Previous button" has "Previous"

echo "# the FAT has no named entries: F8 is not offered there"
keys M-v
# Looked at once the menu is drawn.
wait_for "Switch to raw" "$QV_WAIT"
check "the View menu of the FAT view has no quick access" hasnt "Quick access"
keys Escape
wait_gone "Switch to raw" 3

echo "# Alt+L to entry 130, Enter opens the cluster it holds"
keys M-l
wait_for "Go to item" 3
check "the item range is the whole FAT" has "Value shall be between 0 and"
type_field 130
keys Enter
sleep 0.5
keys Enter
sleep 1
check "the cluster view" title_is "Cluster 131"
check "shows the first sector of cluster 131 as dd does" has "$(dd_line "$IMG" $((DATA + 129 * SPC)))"

echo "# F8 in the root directory: its entries by name"
choose_item M-g "Root directory"
wait_for "Root directory" 5
keys F8
wait_for "Quick access view" 3
check "the quick access dialog" has "Quick access view"
check "lists the file by its name" has "Entry 0: BIG.BIN"
keys Enter
wait_gone "Quick access view" 3
check "Enter closes it on the entry" has_re "^Name +: +BIG "

keys M-f
sleep 0.3
tm send-keys -t qv -l "x"
sleep 0.3
keys Enter
sleep 0.5
keys Escape
keys Escape

echo "# on an 80-column screen the help of a field fits its window"
tm kill-server >/dev/null 2>&1
# A socket of its own: a server told to stop may still answer for a moment, and a new
# session on its socket can reach it and die with it.
SOCKET="$SOCKET-80"
tm -f /dev/null new-session -d -s qv -x 80 -y 25 "$BIN -term no; echo EXIT=\$?; sleep 600"
tm set-option -t qv -g status off >/dev/null 2>&1 || true
wait_for "Support" 10
choose_last_item M-s "Raw file"
wait_for "Raw file" 5
type_field f16.img
keys Enter
wait_for "FAT16 boot sector" 5
keys Tab
keys F1
check "the help opens" wait_for "Item name" 5
# The table's key and action columns go under the description; nothing is cut, so the
# window needs no horizontal scroll bar.
check "the header's last cells on a line of their own" has_re "\| +Key +Action +\|"
check "the header keeps its first cells" has_re "\|Item name +Size +Description +\|"
hasnt "←" || { echo "FAIL: the help scrolls sideways"; FAILURES=$((FAILURES + 1)); screen; }
keys Escape

if [ "$FAILURES" -ne 0 ]; then echo "$FAILURES check(s) failed"; exit 1; fi
echo "all checks passed"
