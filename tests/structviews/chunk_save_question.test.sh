# quilview under tmux on an ext4 image of one group of 8,192 inodes, opened for writing: its
# inode table shows in two chunks. A field typed into and then left by moving about still
# makes the next chunk move ask to save (Yes writes it, No leaves the image as it was, and
# no later save of another chunk writes it either); a
# move with nothing typed asks nothing; an edit then the end of the program asks too, and
# every write is read back by debugfs.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvchunksave$$"
WORK="$(mktemp -d)"
FAILURES=0

source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in mke2fs debugfs; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

printf '[defaults]\n[fs_types]\n' >"$WORK/mke2fs.conf"
IMG="$WORK/t.img"
MKE2FS_CONFIG="$WORK/mke2fs.conf" mke2fs -q -F -b 4096 -N 8192 -I 256 \
  -O none,extent,filetype,sparse_super "$IMG" 128M >/dev/null 2>&1 || { echo "FAIL: mke2fs"; exit 1; }
printf 'read_only=no\n' >"$WORK/rw.cfg"
printf 'raw_file=%s\n' "$IMG" >"$WORK/t.opt"
QUESTION="Content was modified, do you want to save it?"

mode_of() { debugfs -R "stat <$1>" "$IMG" 2>/dev/null | sed -n 's/.*Mode: *\([0-7]*\).*/\1/p' | head -1; }
cursor_line() { screen | sed -n "$(($(tm display -p -t qv '#{cursor_y}') + 1))p"; }
cursor_shown() { [ "$(tm display -p -t qv '#{cursor_flag}')" = 1 ]; }
cursor_at() { tm display -p -t qv '#{cursor_x} #{cursor_y} #{cursor_flag}'; }
# down_to TEXT: Down, one key at a time (each taken before the next is sent), until the
# cursor is shown on a line holding TEXT.
down_to() {
  local i before
  for ((i = 0; i < 20; i++)); do
    if cursor_shown && cursor_line | grep -qF -- "$1"; then return 0; fi
    before=$(cursor_at)
    tm send-keys -t qv Down
    wait_until 5 eval '[ "$(cursor_at)" != "$before" ]' || return 1
  done
  return 1
}
cursor_x() { tm display -p -t qv '#{cursor_x}'; }
# to_mode: the cursor into the Mode field of the first inode it reaches (a Down from the
# buttons may land on the field beside it, on the same line).
to_mode() {
  down_to "Mode               :" || return 1
  if [ "$(cursor_x)" -gt 35 ]; then tm send-keys -t qv BTab; sleep 0.3; fi
  [ "$(cursor_x)" -le 35 ]
}
# type_mode VALUE: the Mode field under the cursor gets VALUE.
type_mode() {
  keys C-a
  tm send-keys -t qv -l "$1"
  check "Mode shows $1" wait_for "Mode               :  $1 " 3
}

tm new-session -d -s qv -x 120 -y 50 \
  "env -u DISPLAY TERM=screen $BIN -term no -f $WORK/t.opt -cfg $WORK/rw.cfg"
wait_for "Support" "$QV_WAIT"
choose_item M-s "Raw file"
check "the image opens in write mode on its superblock" has "Ext2 superblock" "Read/write"
choose_item M-g "Group d"
check "the group descriptors open" wait_for "Group 0:" 5
tm send-keys -t qv Down Down
sleep 0.5
keys Enter
check "the inode table opens on its first chunk" wait_for "Inode 1:" 10
check "it has a second chunk" has "Next"

# An edit, then moves inside the chunk, then Next.
check_once "the cursor is in inode 1's Mode" to_mode
type_mode 420
tm send-keys -t qv Down Down Down Up
sleep 0.3
keys M-n
check "Next after an edit asks to save" wait_for "$QUESTION" 5
keys Left
keys Enter
check "Yes moves to the second chunk" wait_for "Inode 4097:" 10
check "the edit is written" eval '[ "$(mode_of 1)" = 0644 ]'

# An edit answered No.
check_once "the cursor reaches inode 4097's Mode" to_mode
type_mode 33188
keys M-p
check "Previous after an edit asks to save" wait_for "$QUESTION" 5
keys Enter
check "No moves back to the first chunk" wait_for "Inode 1:" 10
check "the edit answered No is not written" eval '[ "$(mode_of 4097)" = 0000 ]'

# Nothing typed: the moves ask nothing.
keys M-n
check "Next with nothing typed moves without a question" wait_for "Inode 4097:" 10
check "no question was asked" hasnt "$QUESTION"
check "the edit answered No is gone from the chunk" fails has "Mode               :  33188 "
keys M-p
check "Previous with nothing typed moves without a question" wait_for "Inode 1:" 10
check "still no question" hasnt "$QUESTION"

# An edit, then the end of the program.
check_once "the cursor is in inode 1's Mode again" to_mode
type_mode 416
keys M-x
check "the end of the program after an edit asks to save" wait_for "$QUESTION" 5
keys Left
keys Enter
for ((i = 0; i < 50; i++)); do tm has-session -t qv 2>/dev/null || break; sleep 0.2; done
check "the edit saved at the end is written" eval '[ "$(mode_of 1)" = 0640 ]'
check "and the one answered No still is not" eval '[ "$(mode_of 4097)" = 0000 ]'

if [ $FAILURES -ne 0 ]; then echo "$FAILURES failure(s)"; exit 1; fi
echo "all ok"
