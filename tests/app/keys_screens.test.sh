# quilview under tmux in a UTF-8 locale on an ext4 image made by mke2fs -d (its label holds
# Latin-1 bytes), with a scratch folder as the host side:
# - Home and End in the explorer's file list and tree give the first and the last entry;
#   Enter on a tree directory lists it and the list takes the keys (PgDn pages it);
# - help opened at 100 columns is broken again for 80 columns after a resize;
# - the Raw file chooser has its Mount button, which opens the partition choice;
# - the support test report saved to a file is valid UTF-8 text, the label's bytes written
#   as their characters.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvkeys$$-$RANDOM"
WORK="$(mktemp -d)"
FAILURES=0
. "${QV_SOURCE_DIR:?QV_SOURCE_DIR must be set}/tests/common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in mke2fs mkfs.fat iconv python3; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

SRC="$WORK/src"
mkdir -p "$SRC/many" "$WORK/host"
for i in $(seq -w 1 120); do printf '%s\n' "$i" >"$SRC/many/f$i"; done
printf 'a\n' >"$SRC/aaa.txt"
printf 'z\n' >"$SRC/zlast.txt"
truncate -s 16M "$WORK/e4.img"
# "étê" in Latin-1: bytes 0xE9 and 0xEA are no UTF-8 text as they stand.
mke2fs -q -t ext4 -L "$(printf '\351t\352')" -d "$SRC" "$WORK/e4.img" || { echo "FAIL: mke2fs"; exit 1; }

# The FAT32 boot sector's help has table rows wider than 77 columns.
truncate -s 40M "$WORK/f32.img"
mkfs.fat -F 32 "$WORK/f32.img" >/dev/null || { echo "FAIL: mkfs.fat"; exit 1; }

cursor_on() { tm capture-pane -p -e -t "$TARGET" | grep -qF -- $'\e[42m'"$1"; }
# A page down from the first row leaves the cursor on a later file of the directory.
paged() { cursor_on "f0" && fails cursor_on "f001" && fails cursor_on ".. "; }

cd "$WORK/host"
tm new-session -d -s "$TARGET" -x 100 -y 30 \
  "env -u LC_ALL -u DISPLAY LANG=C.UTF-8 ESCDELAY=25 ASAN_OPTIONS=detect_leaks=0 $BIN -term no; echo EXIT=\$?; sleep 600"
tm set-option -t "$TARGET" -g status off >/dev/null 2>&1 || true
wait_for "Support" 20 || { echo "FAIL: the program did not start"; exit 1; }

# ---------------------------------------------------------------- the raw file chooser
keys M-s
wait_for "Raw file" 10
type_ahead "Raw"
sleep 0.3
keys Enter
check "the Raw file chooser opens" wait_for "Current directory:" 10
check "with its Mount button" has_re "^\|.* Mount +\|$"
keys M-m
check "Mount opens the partition choice" wait_for "Partition to mount choice" 10
keys Escape
wait_gone "Partition to mount choice" 10
check "back in the chooser" has "Current directory:"
type_field "$WORK/f32.img"
keys Enter
check "the FAT32 image opens" wait_for "FAT32 boot sector" 10

# ---------------------------------------------------------------- help and the screen size
keys F1
check "help opens at 100 columns" wait_for "Help" 10
check "at 100 columns a table row keeps its last cells" has_re "Description +Key +Action"
tm resize-window -t "$TARGET" -x 80 -y 25
check "at 80 columns the row's last cells go under its description" \
  bash -c "tmux -u -L '$SOCKET' capture-pane -p -t '$TARGET' | grep -E '^.?.?.?\|? +Key +Action' | grep -vq Description"
keys Escape
wait_gone "- Help -" 10

choose_item M-s "Raw"
wait_for "Current directory:" 10
type_field "$WORK/e4.img"
keys Enter
check "the ext4 image opens" wait_for "Ext2 superblock" 10

# ---------------------------------------------------------------- the test report
choose_item M-i "Test as ext2"
check "the ext2 test shows its result" wait_for "Support information:" 10
keys M-s
check "Save asks for a file" wait_for "Save test result to file" 10
type_field "$WORK/host/report.txt"
keys Enter
check "the report is written" wait_for "File has been successfully written." 10
keys Enter
check "the report is valid UTF-8 text" iconv -f UTF-8 -t UTF-8 -o /dev/null "$WORK/host/report.txt"
check "the label's bytes are written as their characters" grep -qF "$(printf '\303\251t\303\252')" "$WORK/host/report.txt"
keys Enter
wait_gone "Support information:" 10

# ---------------------------------------------------------------- explorer keys
choose_item M-g "Explore"
check "the explorer lists the root" wait_for "zlast" 10
keys End
check "End in the tree: its last line" wait_until 5 cursor_on "\`- many"
keys Home
check "Home in the tree: the root" wait_until 5 cursor_on "/ "
keys End
keys Enter
check "Enter on the tree's directory lists it" wait_for "f001" 10
keys PgDn
check "PgDn then pages the list entered" paged
keys End
check "End then reaches the directory's last file" wait_until 5 cursor_on "f120"
keys Home
check "Home in the list: the first entry" wait_until 5 cursor_on ".. "
keys Enter
check "Enter on .. lists the root" wait_for "zlast" 10
keys End
check "End in the list: the last entry" wait_until 5 cursor_on "zlast"

keys M-x
check "the program ends with 0" wait_for "EXIT=0" 10

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all key and screen checks passed"
