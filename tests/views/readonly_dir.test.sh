# quilview under tmux on a FAT16 image made here, opened read/write as a raw file in the
# explorer view: F9 removes a file of a read-only directory after its confirmation; the
# directory is read-only on the disk afterwards (mattrib's attribute letters) and fsck.fat -n
# finds the volume clean.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvrodir$$-$RANDOM"
WORK="$(mktemp -d)"
FAILURES=0

tm() { tmux -u -L "$SOCKET" "$@"; }
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in mkfs.fat mmd mcopy mattrib mdir fsck.fat; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

TARGET=qv
source "$(dirname "$0")/../common/tmux_screen.sh"
LIST_COLUMN=40  # the file list starts at column 40 of the 140-column screen
export MTOOLS_SKIP_CHECK=1
# The attribute letters mattrib shows for an entry, without its name.
letters() { mattrib -i "$IMG" "::$1" | sed 's/::.*//; s/ //g'; }

IMG="$WORK/fat.img"
mkfs.fat -C -F 16 "$IMG" 20480 >/dev/null || { echo "FAIL: mkfs.fat"; exit 1; }
printf 'one\n' >"$WORK/one"
mmd -i "$IMG" ::/RO
mcopy -i "$IMG" "$WORK/one" ::/RO/AAA.TXT
mcopy -i "$IMG" "$WORK/one" ::/RO/BBB.TXT
mattrib -i "$IMG" +r ::/RO
[ "$(letters /RO)" = "R" ] || { echo "FAIL: mattrib +r"; exit 1; }
printf 'raw_file=%s\n' "$IMG" >"$WORK/options"
printf 'read_only=no\n' >"$WORK/rw.cfg"

tm new-session -d -s qv -x 140 -y 45 \
  "cd $WORK && env -u DISPLAY LC_ALL=C.UTF-8 ASAN_OPTIONS=detect_leaks=0 $BIN -f $WORK/options -cfg $WORK/rw.cfg -term no; echo EXIT=\$?; sleep 600"
tm set-option -t qv -g status off >/dev/null 2>&1 || true
wait_for "Support" 20 || { echo "FAIL: the program did not start"; exit 1; }
# The raw file is the last item of the Support menu, the explorer the last of GoTo.
keys M-s
sleep 0.4
keys Up Enter
sleep 1.5
keys M-g
sleep 0.4
keys Up Enter
wait_for "Directories:" 10
check "the explorer opens read/write" has "Read/write"
keys Tab  # from the tree to the file list
select_row RO
keys Enter
shows_aaa() { test -n "$(list_row_of AAA)"; }
check "Enter shows the directory's files" shows_aaa

select_row AAA
keys F9
check "F9 asks" wait_for "Do you want to remove file or directory" 5
keys Left Enter
check "the removal ends" wait_for "Removing has ended." 10
keys Enter
sleep 0.5
check "the list no longer shows AAA.TXT" test -z "$(list_row_of AAA)"

keys M-x
wait_for "EXIT=" 10
check "the program ends with 0" has "EXIT=0"
check "the directory is read-only on the disk" test "$(letters /RO)" = "R"
check "mdir lists the file kept alone" test "$(mdir -b -i "$IMG" ::/RO)" = "::/RO/BBB.TXT"
check "fsck.fat -n finds the volume clean" fsck.fat -n "$IMG"

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all read-only directory checks passed"
