# quilview under tmux on disk images opened as raw files: a content saved to a host file is
# what dd reads of its sectors; 100 bytes loaded into a 512-byte content and written change
# those bytes only (cmp -l); the compare of two displays lists the runs cmp -l gives, and a
# run copied from the top display and written changes the bottom image in that run only; the
# calculator opens from the File menu, computes, and closes with Esc.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvcompare$$$RANDOM"
WORK="$(mktemp -d)"
FAILURES=0

tm() { tmux -u -L "$SOCKET" "$@"; }
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in cmp dd; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

TARGET=qv
source "$(dirname "$0")/../common/tmux_screen.sh"
shows_re() { screen | grep -qE -- "$1"; }
open_raw() {  # open_raw FILE
  choose_last_item M-s "Raw file"
  wait_for "Raw file" 5 || return 1
  type_field "$1"
  keys Enter
  sleep 1
}
go_sectors() {  # go_sectors FIRST COUNT
  choose_item M-g "Sector"
  wait_for "Go to sectors" 3 || return 1
  type_field "$1"
  keys Tab
  type_field "$2"
  keys Enter
  sleep 0.5
}
start() {
  tm kill-server >/dev/null 2>&1 || true
  tm -f /dev/null new-session -d -s qv -x 110 -y 44 -c "$WORK" \
    "env ASAN_OPTIONS=detect_leaks=0:log_path=$WORK/asan $BIN -term no -cfg rw.cfg; echo EXIT=\$?; sleep 600"
  tm set-option -t qv -g status off >/dev/null 2>&1 || true
  wait_for "Support" 10
}
# The byte runs cmp -l reports: maximal runs of consecutive differing offsets.
cmp_runs() { cmp -l "$1" "$2" | awk 'NR == 1 || $1 != last + 1 { n++ } { last = $1 } END { print n + 0 }'; }

cd "$WORK"
printf 'detection_mode=raw\nread_only=no\n' >rw.cfg
head -c 8192 /dev/urandom >a.img
cp a.img a.orig
cp a.img b.img
# Runs: 3 bytes at 5, one at 100, 2 at 1000 (one equal byte keeps 1002 apart), one at 1002.
printf 'XYZ' | dd of=b.img bs=1 seek=5 conv=notrunc 2>/dev/null
printf 'Q' | dd of=b.img bs=1 seek=100 conv=notrunc 2>/dev/null
printf 'ab' | dd of=b.img bs=1 seek=1000 conv=notrunc 2>/dev/null
dd if=a.img of=b.img bs=1 skip=1002 seek=1002 count=1 conv=notrunc 2>/dev/null
printf 'c' | dd of=b.img bs=1 seek=1003 conv=notrunc 2>/dev/null
# Make sure each written byte differs from the original one.
for o in 5 6 7 100 1000 1001 1003; do
  if [ "$(dd if=a.img bs=1 skip=$o count=1 2>/dev/null | od -An -tx1)" = \
       "$(dd if=b.img bs=1 skip=$o count=1 2>/dev/null | od -An -tx1)" ]; then
    printf '\x00' | dd of=a.img bs=1 seek=$o conv=notrunc 2>/dev/null
    printf '\x01' | dd of=b.img bs=1 seek=$o conv=notrunc 2>/dev/null
  fi
done
cp a.img a.orig
cp b.img b.orig
head -c 100 /dev/urandom >hundred.bin

start
echo "# Save to file gives the sectors' bytes"
open_raw a.img
go_sectors 3 1
check "the one-sector view" wait_for "Sectors 3 to 3" 3
choose_item M-f "Save to"
check "the chooser to save" wait_for "Save content to file" 3
check "the chooser to save offers Mount" has "Mount"
keys M-m
check "its Mount asks for a partition" wait_for "Partition to mount choice" 5
keys Escape  # alone: a key right after it would make an Alt combination
sleep 1.2
check "Esc there goes back to the chooser" wait_for "Save content to file" 3
type_field saved.bin
keys Enter
sleep 0.5
dd if=a.img bs=512 skip=3 count=1 of=expected.bin 2>/dev/null
check "the file holds the sector as dd reads it" cmp -s saved.bin expected.bin

echo "# 100 bytes loaded into 512, then written"
choose_item M-f "Load f"
check "the chooser to load" wait_for "Load file content" 3
check "the chooser to load offers Mount" has "Mount"
type_field hundred.bin
keys Enter
check "the smaller-file question" wait_for "File is smaller than content size." 3
keys Enter
sleep 0.3
choose_item M-f "Write"
check "the save question" wait_for "Content was modified, do you want to save it?" 3
keys Left
keys Enter
sleep 0.5
first=$(cmp -l a.img a.orig | head -1 | awk '{print $1}')
last=$(cmp -l a.img a.orig | tail -1 | awk '{print $1}')
check "only bytes 0 to 99 of the sector changed ($first to $last)" [ "${first:-0}" -ge 1537 -a "${last:-0}" -le 1636 ]
check "and they are the file's bytes" cmp -s <(dd if=a.img bs=1 skip=1536 count=100 2>/dev/null) hundred.bin
cp a.img a.orig

echo "# the calculator inside a display that has the screen to itself"
choose_item M-f "Calc"
check "the calculator below the view" wait_for "Hexadecimal" 3
check "inside the display, without a window frame" hasnt "+- Calculator -"
tm send-keys -t qv -l -- "1L2+1="
sleep 0.3
check "1 Lsh 2 + 1 shows 8" shows_re ' 8 [ >]V'
keys M-f
sleep 0.5
check "the File menu offers to close it" has "Close calculator"
keys Escape
sleep 1
keys Escape
sleep 1.5
check "Esc closes it" hasnt "Hexadecimal"

echo "# compare of two displays"
go_sectors 0 16
choose_item M-f "New d"
sleep 0.5
open_raw b.img
go_sectors 0 16
choose_item M-i "Comp"
check "the compare window" wait_for "Compare" 3
runs=$(cmp_runs a.img b.img)
check "as many runs as cmp -l groups ($runs)" has "/$runs "
check "the top and bottom labels" has "Bottom"
keys '>'
sleep 0.3
check "one run fewer after '>'" has "/$((runs - 1)) "
keys Enter
sleep 0.5
choose_item M-f "Write"
check "the bottom display asks to save" wait_for "Content was modified, do you want to save it?" 3
keys Left
keys Enter
sleep 0.5
check "the top image is untouched" cmp -s a.img a.orig
changed=$(cmp -l b.img b.orig | awk '{print $1}' | tr '\n' ' ')
check "the bottom image changed in the first run only ($changed)" [ "$changed" = "6 7 8 " ]
check "where it now equals the top image" cmp -s <(head -c 8 b.img) <(head -c 8 a.img)

echo "# compare, then undo everything and Cancel"
choose_item M-i "Comp"
check "the compare again" wait_for "/$((runs - 1)) " 3
keys L
check "L leaves no run" has "/0 "
keys U
check "U brings them back" has "/$((runs - 1)) "
keys Escape
sleep 0.3
check "nothing was written" cmp -s a.img a.orig

echo "# the calculator of a shared screen, from the File menu"
choose_item M-f "Calc"
check "the calculator window" wait_for "Calculator" 3
tm send-keys -t qv -l -- "7/2="
sleep 0.3
check "7 / 2 shows 3" shows_re ' 3 [ >]V'
check "with the remainder 1" shows_re '\| +1 {4}\|'
tm send-keys -t qv -l -- "2^3^2="
sleep 0.3
check "2 ^ 3 ^ 2 shows 64" shows_re ' 64 [ >]V'
keys Escape
sleep 1.5
check "Esc closes it" hasnt "Hexadecimal"

keys M-x
sleep 0.5
screen | grep -q "Confirmation\|Exit" && keys Enter
if ls "$WORK"/asan* >/dev/null 2>&1; then
  echo "FAIL: sanitizer reports"
  cat "$WORK"/asan* | head -40
  FAILURES=$((FAILURES + 1))
fi
echo "failures: $FAILURES"
[ "$FAILURES" -eq 0 ]
