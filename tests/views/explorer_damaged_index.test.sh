# quilview under tmux on an ext3 image made here whose big directory has a hashed index
# with a damaged root (mke2fs, e2fsck -D, one byte changed): the explorer opened read/write
# lists the directory, Alt+X leaves. The directory then holds the same entries for debugfs
# and e2fsck -fn finds the volume clean; the index flag is gone, but the directory's times
# (set long ago by debugfs) are as they were, since no entry changed.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvdmgidx$$-$RANDOM"
WORK="$(mktemp -d)"
FAILURES=0

TARGET=qv
source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in mke2fs debugfs e2fsck; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

LIST_COLUMN=40  # the file list starts at column 40 of the 140-column screen

# "mtime ctime" of /big in seconds, as debugfs stat shows them.
times_of_big() {
  local out m c
  out=$(debugfs -R "stat /big" "$IMG" 2>/dev/null)
  m=$(sed -n 's/^ *mtime: 0x\([0-9a-f]\{8\}\).*/\1/p' <<<"$out")
  c=$(sed -n 's/^ *ctime: 0x\([0-9a-f]\{8\}\).*/\1/p' <<<"$out")
  echo "$((16#${m:-0})) $((16#${c:-0}))"
}
flags_of_big() { debugfs -R "stat /big" "$IMG" 2>/dev/null | sed -n 's/.*Flags: \(0x[0-9a-f]*\).*/\1/p'; }

SRC="$WORK/src"
mkdir -p "$SRC/big"
for i in $(seq 1 300); do : >"$SRC/big/file_number_$i"; done
IMG="$WORK/e3.img"
truncate -s 4M "$IMG"
mke2fs -q -F -t ext3 -O none,filetype,dir_index -b 1024 -d "$SRC" "$IMG" || { echo "FAIL: mke2fs -d"; exit 1; }
e2fsck -fyD "$IMG" >/dev/null 2>&1
[ "$(flags_of_big)" = 0x1000 ] || { echo "FAIL: /big is not indexed ($(flags_of_big))"; exit 1; }
debugfs -w -R "sif /big mtime @1000000000" "$IMG" >/dev/null 2>&1
debugfs -w -R "sif /big ctime @1000000007" "$IMG" >/dev/null 2>&1
[ "$(times_of_big)" = "1000000000 1000000007" ] || { echo "FAIL: times not set ($(times_of_big))"; exit 1; }
# The root's information length (byte 29 of the directory's first block) becomes 9.
ROOT_BLOCK=$(debugfs -R "blocks /big" "$IMG" 2>/dev/null | awk '{ print $1 }')
printf '\x09' | dd of="$IMG" bs=1 seek=$((ROOT_BLOCK * 1024 + 29)) conv=notrunc status=none
debugfs -R "ls /big" "$IMG" 2>/dev/null | tr -s ' \n' '\n' | grep -c '^file_number_' >"$WORK/count_before"

printf 'raw_file=%s\n' "$IMG" >"$WORK/options"
printf 'read_only=no\n' >"$WORK/rw.cfg"
# The program sees a /dev without the machine's disks.
ALONE="bash $ONLY_DEVICES --"
tm new-session -d -s qv -x 140 -y 45 \
  "env -u DISPLAY LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 $ALONE $BIN -f $WORK/options -cfg $WORK/rw.cfg -term no; echo EXIT=\$?; sleep 600"
tm set-option -t qv -g status off >/dev/null 2>&1 || true
wait_for "Support" 20 || { echo "FAIL: the program did not start"; exit 1; }
# The raw file is the last item of the Support menu, the explorer the last of GoTo.
choose_last_item M-s "Raw file"
wait_for "Ext2 superblock" 20
keys M-g
sleep 0.4
keys Up Enter
check "the explorer opens read/write" wait_for "Read/write" 10
keys Tab  # from the tree to the file list
select_row big
keys Enter
check "the damaged directory is listed" wait_for "file_number_1" 10
keys M-x
check "the program ends" wait_for "EXIT=" 20
check "the program ends with 0" has "EXIT=0"

check "the directory's times are unchanged" test "$(times_of_big)" = "1000000000 1000000007"
check "the index flag is cleared" test "$(flags_of_big)" = 0x0
check "debugfs lists every entry" test \
  "$(debugfs -R "ls /big" "$IMG" 2>/dev/null | tr -s ' \n' '\n' | grep -c '^file_number_')" = "$(cat "$WORK/count_before")"
check "e2fsck -fn finds the volume clean" e2fsck -fn "$IMG"

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all checks passed"
