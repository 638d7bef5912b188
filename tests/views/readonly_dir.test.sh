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
# The row of the file list whose name cell starts with NAME, counted from the list's
# first row, so that Down moves there from the top.
row_of() {
  screen | awk -v n="$1" 'f { i++; s = substr($0, 40); sub(/[|].*/, "", s); sub(/^ +/, "", s); if (index(s, n) == 1) { print i - 1; exit } }
    /Filename/ { f = 1; i = 0 }'
}
cursor_on() { tm capture-pane -p -e -t qv | grep -qF -- $'\e[42m'"$1 "; }
select_row() {  # select_row NAME: moves the list's cursor from the top to the row
  local r i attempt
  for ((attempt = 0; attempt < 3; attempt++)); do
    r=$(row_of "$1")
    [ -n "$r" ] || { sleep 1; continue; }
    for ((i = 0; i < 8; i++)); do tm send-keys -t qv Up; done
    for ((i = 0; i < r; i++)); do tm send-keys -t qv Down; done
    wait_until 5 cursor_on "$1" && return 0
  done
  echo "FAIL: the list's cursor did not reach $1"
  FAILURES=$((FAILURES + 1))
  return 1
}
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
shows_aaa() { test -n "$(row_of AAA)"; }
check "Enter shows the directory's files" shows_aaa

select_row AAA
keys F9
check "F9 asks" wait_for "Do you want to remove file or directory" 5
keys Left Enter
check "the removal ends" wait_for "Removing has ended." 10
keys Enter
sleep 0.5
check "the list no longer shows AAA.TXT" test -z "$(row_of AAA)"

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
