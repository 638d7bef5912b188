# quilview under tmux on FAT12, FAT16 and FAT32 images made by mkfs.fat and cut to about half
# their size (the boot sector claims more sectors than the file holds), opened read/write as
# raw files: the first view is the boot sector of its FAT type, the explorer opens read-only
# and says why, a file inside the file is copied out equal to what mcopy put in, a file that
# runs past the cut fails to read, and the image is never written.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvcutfat$$-$RANDOM"
WORK="$(mktemp -d)"
FAILURES=0

source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in mkfs.fat mcopy; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

# copy_out NAME TARGET: F6 on the file, the host file named, the names warning accepted.
copy_out() {
  select_row "$1" || return 1
  keys F6
  wait_for "Copy destination" "$QV_WAIT" || return 1
  type_field "$2"
  keys Enter
  # Copying to the host, which has no UTF-16 names, asks first.
  wait_for "Do you confirm" "$QV_WAIT" && keys Left Enter
  wait_for "Copying has ended." "$QV_WAIT"
}

printf 'read_only=no\n' >"$WORK/rw.cfg"
printf 'the first file, inside the part that is left\n' >"$WORK/a.txt"

# type, mkfs.fat options, size in KiB, size of the file that crosses the cut
while read -r type options kib big; do
  echo "# FAT$type of $kib KiB cut to $((kib / 2)) KiB"
  img="$WORK/cut$type.img"
  rm -f "$img" "$WORK/a.out" "$WORK/b.out"
  mkfs.fat -C ${options//_/ } "$img" "$kib" >/dev/null
  mcopy -i "$img" "$WORK/a.txt" ::/A.TXT
  head -c "$big" /dev/urandom >"$WORK/b.bin"
  mcopy -i "$img" "$WORK/b.bin" ::/B.BIN
  truncate -s $((kib / 2 * 1024)) "$img"
  cp "$img" "$WORK/orig.img"
  printf 'raw_file=%s\n' "$img" >"$WORK/options"

  # One session a case, on one server.
  TARGET="qv$type"
  tm -f /dev/null new-session -d -s "$TARGET" -x 100 -y 30 \
    "cd $WORK && $BIN -f $WORK/options -cfg $WORK/rw.cfg -term no; echo EXIT=\$?; sleep 600"
  tm set-option -t "$TARGET" -g status off >/dev/null 2>&1 || true
  wait_for "Support" "$QV_WAIT" || { echo "FAIL: the program did not start"; FAILURES=$((FAILURES + 1)); continue; }
  choose_last_item M-s "Raw file"
  check "the first view is the FAT$type boot sector" title_is "FAT$type boot sector"
  check "of a read/write display" has "Read/write"
  choose_item M-g "Explore"
  check "the explorer is read-only, and says why" wait_for "Explore is done in read-only mode:" "$QV_WAIT"
  check "the volume is larger than its support" has "volume larger than its support"
  keys Enter
  check "the explorer lists the files" wait_for "Directories:" "$QV_WAIT"
  check "the status says read-only" has "Read-only"
  check "no key adds a file" hasnt "7 add"
  keys Tab
  copy_out A "$WORK/a.out"
  check "a file inside the image is copied out with no error" has "Copying has ended." "Errors list: 0"
  keys Enter
  check "equal to what mcopy put in" cmp -s "$WORK/a.txt" "$WORK/a.out"
  copy_out B "$WORK/b.out"
  check "a file past the cut fails to read" has "Copying has ended." "Error on reading file B.BIN: bad sector on read."
  keys Enter
  keys M-x
  check "the program ends" wait_for "EXIT=0" "$QV_WAIT"
  check "the image was not written" cmp -s "$img" "$WORK/orig.img"
  tm kill-session -t "$TARGET" >/dev/null 2>&1
done <<'EOF'
12 -F12 4096 3000000
16 -F16 40960 30000000
32 -F32_-s_1 40000 30000000
EOF

[ "$FAILURES" = 0 ] || { echo "$FAILURES failures"; exit 1; }
echo "all passed"
