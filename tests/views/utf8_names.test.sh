# quilview under tmux in a UTF-8 locale on an ext4 image (mke2fs -d) and a FAT32 image
# (mcopy), each explored read/write as a raw file, with a scratch folder as the host side.
# Names with accented letters are drawn as their characters wherever they show: the tree,
# the file viewer's title, the copy destination's name field, the host file chooser's list,
# the progress window and the question of a copy; names typed in are written in the
# host's encoding (UTF-8 on the host and in ext4, the characters in FAT's long names), as
# ls, od, debugfs and mdir read them; a host UTF-8 name copied in keeps its characters.
# e2fsck -fn and fsck.fat -n find the volumes clean afterwards.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvutf8$$-$RANDOM"
# Under the build tree: the directory chooser walks the path from the root, and a folder
# of its own there does not depend on what other programs do in /tmp meanwhile.
WORK="$(mktemp -d -p "$QV_BINARY_DIR")"
FAILURES=0
. "${QV_SOURCE_DIR:?QV_SOURCE_DIR must be set}/tests/common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in mke2fs debugfs e2fsck mkfs.fat mcopy mmd mdir fsck.fat od; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

U8() { printf "$1"; }  # the UTF-8 bytes written as octal escapes
ACCENTED=$(U8 '\303\234n\303\257c\303\266d\303\251')  # Ünïcödé
DIR=$(U8 'D\303\257r')                                # Dïr
INNER=$(U8 '\303\234n\303\2571')                      # Ünï1
HOSTNAME=$(U8 'H\303\264st')                          # Hôst
TYPED=$(U8 'T\303\253st')                             # Tëst
NEWDIR=$(U8 'N\303\253w')                             # Nëw
export MTOOLS_SKIP_CHECK=1

SRC="$WORK/src"
mkdir -p "$SRC/$DIR"
printf 'accents\n' >"$SRC/$ACCENTED.txt"
printf 'one\n' >"$SRC/$DIR/$INNER.txt"
printf 'zz\n' >"$SRC/$DIR/zz.txt"
truncate -s 16M "$WORK/ext4.img"
mke2fs -q -t ext4 -d "$SRC" "$WORK/ext4.img" || { echo "FAIL: mke2fs -d"; exit 1; }
truncate -s 40M "$WORK/fat32.img"
mkfs.fat -F 32 "$WORK/fat32.img" >/dev/null || { echo "FAIL: mkfs.fat"; exit 1; }
# One file at a time: FAT keeps the order of creation, the accented file is copied first.
(export LC_ALL=C.UTF-8
  mcopy -i "$WORK/fat32.img" "$SRC/$ACCENTED.txt" ::/ && mmd -i "$WORK/fat32.img" "::/$DIR" &&
  mcopy -i "$WORK/fat32.img" "$SRC/$DIR/$INNER.txt" "::/$DIR/" &&
  mcopy -i "$WORK/fat32.img" "$SRC/$DIR/zz.txt" "::/$DIR/") || { echo "FAIL: mcopy"; exit 1; }
printf 'read_only=no\n' >"$WORK/rw.cfg"

no_escapes() { fails has_re "<(c3|dc|ef|d4|eb|f4)>"; }
host_names() { (cd "$1" && ls -1); }  # the names' bytes as the host holds them

run_on() {  # run_on NAME IMAGE
  local name=$1 image=$2 host="$WORK/host-$1"
  mkdir -p "$host/$DIR"
  printf 'hosty\n' >"$host/$HOSTNAME.txt"
  printf 'old\n' >"$host/$DIR/zz.txt"
  printf 'raw_file=%s\n' "$image" >"$WORK/options"
  tm kill-server >/dev/null 2>&1 || true
  tm new-session -d -s "$TARGET" -x 100 -y 30 \
    "cd $host && env -u LC_ALL -u DISPLAY LANG=C.UTF-8 ESCDELAY=25 ASAN_OPTIONS=detect_leaks=0 $BIN -f $WORK/options -cfg $WORK/rw.cfg -term no; echo EXIT=\$?; sleep 600"
  tm set-option -t "$TARGET" -g status off >/dev/null 2>&1 || true
  wait_for "Support" 20 || { echo "FAIL: $name: the program did not start"; FAILURES=$((FAILURES + 1)); return; }
  choose_item M-s "Raw file"
  sleep 1
  choose_item M-g "Explore"
  check "$name: the explorer lists the root read/write" wait_for "Read/write" 10
  check "$name: the tree draws the directory's name" has_re "^[|\`]- $DIR "
  check "$name: no name is drawn as escapes" no_escapes
  keys Tab

  # The viewer's title.
  select_row "$ACCENTED"
  keys F4
  check "$name: F4 shows the file" wait_for "accents" 10
  check "$name: the viewer's title is the path in characters" line_has 2 "/$ACCENTED.txt"
  check "$name: and holds no escape" no_escapes
  keys F10
  wait_gone "accents" 10

  # Copy out under a typed name: the field shows the proposed name, the host gets UTF-8.
  keys F6
  check "$name: the copy destination chooser opens" wait_for "Copy destination" 10
  check "$name: its name field holds the name in characters" has "File:  $ACCENTED.txt"
  check "$name: the field holds no escape" no_escapes
  type_field "$TYPED.txt"
  keys Enter
  check "$name: the copy ends" wait_for "Copying has ended." 10
  keys Enter
  wait_gone "Copying has ended." 10
  check "$name: the typed name is the host file's UTF-8 name" cmp "$SRC/$ACCENTED.txt" "$host/$TYPED.txt"
  check "$name: no Latin-1 name beside it" fails bash -c "ls '$host' | grep -qa \$'T\\xebst'"

  # The host file chooser lists the host's UTF-8 name in characters; copied in, the name
  # keeps its characters.
  keys F7
  check "$name: the host file chooser opens" wait_for "File to copy" 10
  check "$name: it lists the host name in characters" has "$HOSTNAME.txt"
  check "$name: with no escape" no_escapes
  type_field "$HOSTNAME.txt"
  keys Enter
  check "$name: the copy in ends" wait_for "Copying has ended." 10
  keys Enter
  check "$name: the list shows the copied name in characters" wait_for "$HOSTNAME " 10

  # A directory made with a typed name.
  keys F8
  check "$name: the directory creation asks for a name" wait_for "Please give name of directory" 10
  tm send-keys -t "$TARGET" -l -- "$NEWDIR"
  sleep 0.3
  keys Enter
  check "$name: the new directory is listed in characters" wait_for "$NEWDIR " 10

  # A directory copied out over an existing file: the question comes while the progress
  # window shows the file copied before it.
  select_row "$DIR"
  keys F6
  check "$name: the directory chooser opens" wait_for "Destination directory:" 10
  keys Enter
  check "$name: the copy asks about the existing file" wait_for "already exists" 15
  check "$name: the question quotes the path in characters" has "$DIR/zz.txt"
  if [ "$name" = fat32 ]; then
    check "$name: the progress window shows the file copied before" has "$DIR/$INNER.txt"
  fi
  check "$name: neither holds an escape" no_escapes
  keys Enter  # No: the existing file stays, the copy goes on
  check "$name: the copy ends" wait_for "Copying has ended." 10
  check "$name: the old host file is kept" test "$(cat "$host/$DIR/zz.txt")" = old
  keys Enter
  check "$name: the inner file reached the host under its UTF-8 name" cmp "$SRC/$DIR/$INNER.txt" "$host/$DIR/$INNER.txt"

  keys M-x
  check "$name: the program ends with 0" wait_for "EXIT=0" 10
}

run_on ext4 "$WORK/ext4.img"
# debugfs prints the names' bytes as they are on disk.
listing=$(debugfs -R "ls -p /" "$WORK/ext4.img" 2>/dev/null)
check "ext4: the copied-in name is UTF-8 on disk" grep -qF "/$HOSTNAME.txt/" <<<"$listing"
check "ext4: the typed directory name is UTF-8 on disk" grep -qF "/$NEWDIR/" <<<"$listing"
check "ext4: e2fsck -fn finds it clean" e2fsck -fn "$WORK/ext4.img"

run_on fat32 "$WORK/fat32.img"
listing=$(LC_ALL=C.UTF-8 mdir -i "$WORK/fat32.img" ::/ 2>/dev/null)
check "fat32: the copied-in long name holds the characters" grep -qF " $HOSTNAME.txt" <<<"$listing"
check "fat32: not their UTF-8 bytes as characters" fails grep -qF "$(U8 'H\303\203\302\264st')" <<<"$listing"
check "fat32: the typed directory's long name holds the characters" grep -qF " $NEWDIR" <<<"$listing"
check "fat32: fsck.fat -n finds it clean" fsck.fat -n "$WORK/fat32.img"

if [ "$FAILURES" -ne 0 ]; then
  echo "$FAILURES check(s) failed"
  exit 1
fi
echo "all UTF-8 name checks passed"
