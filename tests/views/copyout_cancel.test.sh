# quilview under tmux (UTF-8 locale) on a FAT32 image filled by mcopy and an ext4 image made
# by mke2fs -d, both explored read-only as a raw file:
# - Esc pressed as a copy out starts brings the copy's own cancel question; after Yes the
#   directory still lists, F4 still opens a file and the next copy works: the cancel ended
#   that run and nothing else;
# - an accented name shows as its characters in the file list, and copied out it gets the
#   UTF-8 bytes of its name on the host, with no warning asked;
# - the images are left as they were.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvcocancel$$-$RANDOM"
WORK="$(mktemp -d)"
FAILURES=0
. "${QV_SOURCE_DIR:?QV_SOURCE_DIR must be set}/tests/common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in mke2fs mkfs.fat mcopy; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

ACCENTED=$(printf '\303\234n\303\257c\303\266d\303\251')  # Ünïcödé, in UTF-8
SRC="$WORK/src"
mkdir -p "$SRC/many"
printf 'hello marker 42\n' >"$SRC/hello.txt"
printf 'accents\n' >"$SRC/$ACCENTED.txt"
for i in $(seq 1 300); do head -c 3000 /dev/urandom >"$SRC/many/f$i.bin"; done

truncate -s 64M "$WORK/fat32.img"
mkfs.fat -F 32 "$WORK/fat32.img" >/dev/null || { echo "FAIL: mkfs.fat"; exit 1; }
(cd "$SRC" && LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 mcopy -s -i "$WORK/fat32.img" hello.txt "$ACCENTED.txt" many ::/) ||
  { echo "FAIL: mcopy"; exit 1; }
truncate -s 16M "$WORK/ext4.img"
mke2fs -q -t ext4 -d "$SRC" "$WORK/ext4.img" || { echo "FAIL: mke2fs -d"; exit 1; }

run_on() {  # run_on NAME IMAGE
  local name=$1 image=$2 out="$WORK/out-$1"
  mkdir -p "$out"
  cp "$image" "$WORK/before.img"
  printf 'raw_file=%s\n' "$image" >"$WORK/options"
  tm kill-server >/dev/null 2>&1 || true
  tm new-session -d -s "$TARGET" -x 100 -y 30 \
    "cd $out && env -u LC_ALL -u DISPLAY LANG=C.UTF-8 ESCDELAY=25 ASAN_OPTIONS=detect_leaks=0 $BIN -f $WORK/options -term no; echo EXIT=\$?; sleep 600"
  tm set-option -t "$TARGET" -g status off >/dev/null 2>&1 || true
  wait_for "Support" 20 || { echo "FAIL: $name: the program did not start"; FAILURES=$((FAILURES + 1)); return; }
  choose_last_item M-s "Raw file"
  sleep 1
  choose_item M-g "Explore"
  check "$name: the explorer lists the root" wait_for "hello" 10
  keys Tab  # from the tree to the file list
  check "$name: the accented name shows as its characters" has "$ACCENTED "
  check "$name: and not as escapes" fails has_re "<(c3|dc)>"

  # Esc at the start of a copy out of a directory: the copy's question, then Yes.
  select_row many
  keys F6
  check "$name: F6 on a directory gives the directory chooser" wait_for "Destination directory:" 10
  tm send-keys -t "$TARGET" Enter Escape
  check "$name: Esc at the start asks the copy's own question" wait_for "Do you confirm cancel of execution?" 10
  check "$name: not the sector question" hasnt "cancel read/write of sectors"
  keys Left Enter
  check "$name: the copy says it did not end" wait_for "Copying does not have ended." 10
  keys Enter
  check "$name: no directory error follows" hasnt "Unable to enter directory"
  check "$name: the list is still there" has "hello"

  # F4 on a file works after the cancel.
  select_row hello
  keys F4
  check "$name: F4 opens the file after the cancel" wait_for "hello marker 42" 10
  check "$name: no read error" hasnt "bad sector"
  keys F10
  wait_gone "hello marker 42" 10

  # The accented file copied out: the chooser proposes its name in the host's bytes.
  select_row "$ACCENTED"
  keys F6
  check "$name: F6 on a file gives the file chooser" wait_for "Copy destination" 10
  keys Enter
  check "$name: no UTF-16 warning for a name the host takes" hasnt "UTF16"
  check "$name: the copy of the accented file ends" wait_for "Copying has ended." 10
  check "$name: the copy counts one file" has "Files: 1/1"
  keys Enter
  check "$name: the host name is the UTF-8 bytes of the name" cmp "$SRC/$ACCENTED.txt" "$out/$ACCENTED.txt"
  check "$name: no Latin-1 name was created" test "$(ls "$out" | grep -c txt)" = 1

  keys M-x
  check "$name: the program ends with 0" wait_for "EXIT=0" 10
  check "$name: the image is unchanged" cmp "$WORK/before.img" "$image"
}

run_on fat32 "$WORK/fat32.img"
run_on ext4 "$WORK/ext4.img"

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all copy-out cancel and name checks passed"
