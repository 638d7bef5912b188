# quilview under tmux copying out of a FAT16 image made here into a scratch folder: what F6
# copies from the list and from the tree, the "Copy destination" chooser's typed keys, and
# the counters of the progress window. The copies are checked with cmp against the files
# put into the image, and nothing may be written outside the scratch folder.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvcopychoice$$"
# A short path of its own: the chooser's "Current directory:" line shows it whole on a
# 100-column screen, wherever the tree lies.
WORK="$(mktemp -d /tmp/qvcc.XXXXXX)"
FAILURES=0
# Names found nowhere else, so that a copy into the host's root would be seen (and removed).
ONE="qvsrc$$one"
TWO="qvsrc$$two"

source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  # A copy that went to the host's root is taken back: only what this run made.
  rm -rf "/$ONE" "/$TWO"
  [ -f /TOP.TXT ] && cmp -s /TOP.TXT "$WORK/src/top.txt" && rm -f /TOP.TXT
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in mkfs.fat mcopy mmd; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

IMG="$WORK/f16.img"
truncate -s 20M "$IMG"
mkfs.fat -F 16 "$IMG" >/dev/null
mkdir "$WORK/src"
printf 'first file of the first directory\n' >"$WORK/src/a.txt"
printf 'second file of the first directory\n' >"$WORK/src/b.txt"
printf 'only file of the second directory\n' >"$WORK/src/c.txt"
printf 'a file at the root\n' >"$WORK/src/top.txt"
mmd -i "$IMG" "::/$ONE" "::/$TWO"
mcopy -i "$IMG" "$WORK/src/a.txt" "$WORK/src/b.txt" "::/$ONE/"
mcopy -i "$IMG" "$WORK/src/c.txt" "::/$TWO/"
mcopy -i "$IMG" "$WORK/src/top.txt" ::/TOP.TXT
cp "$IMG" "$WORK/f16.orig"
# The host side: three directories to choose from.
mkdir "$WORK/alpha" "$WORK/beta" "$WORK/bravo"
# Everything of the scratch folder before the copies: afterwards only the three
# directories may hold more.
before=$(cd "$WORK" && find . -path ./alpha -prune -o -path ./beta -prune -o -path ./bravo -prune -o -print | sort)

cd "$WORK"
tm kill-server >/dev/null 2>&1
tm -f /dev/null new-session -d -s qv -x 100 -y 30 "$BIN -term no; echo EXIT=\$?; sleep 600"
tm set-option -t qv -g status off >/dev/null 2>&1 || true
wait_for "Support" "$QV_WAIT"
choose_item M-s "Raw"
wait_for "Raw file" "$QV_WAIT"
type_field f16.img
keys Enter
check "the image opens" title_is "FAT16 boot sector"
keys M-g
wait_for "|Explore" "$QV_WAIT"
keys Up
keys Enter
check "the explorer lists the root" has "$ONE" "$TWO" "TOP"

echo "# F6 on a directory of the list; a path typed into the chooser moves nowhere"
keys Tab  # the list, on the first directory
keys F6
check "the directory chooser" wait_for "Copy destination" "$QV_WAIT"
check "opens on the current directory" has "Current directory:"
tm send-keys -t qv -l -- "/tmp/out/t1/"
sleep 0.3
keys Enter
sleep 1
check "Enter after a typed path takes nothing" has "Copy destination"
check "nothing was written into the host's root" test ! -e "/$ONE"
check "nothing into the scratch folder either" test -z "$(ls -A "$WORK/alpha" "$WORK/beta" "$WORK/bravo" | grep -v :)"
type_ahead "br"
check "letters typed together move to the entry of the directory shown they start" has "$WORK/bravo"
keys Up
check "Up to the entry before" has "$WORK/beta"
keys Enter
check "the directory of two files is copied" wait_for "Copying has ended." "$QV_WAIT"
check "counted as two files and one directory" has "Files: 2/2 - Directories: 1/1"
keys Enter
check "its first file" cmp -s "$WORK/src/a.txt" "$WORK/beta/$ONE/a.txt"
check "its second file" cmp -s "$WORK/src/b.txt" "$WORK/beta/$ONE/b.txt"
check "and nothing else" test "$(find "$WORK/beta" | wc -l)" = 4

echo "# \"..\" in the list is refused"
keys Enter  # into the first directory: the cursor on ".."
check "the list shows the directory" has "/$ONE"
keys F6
check "\"..\" is not copied" wait_for '".." is the parent directory and is not copied from the list.' "$QV_WAIT"
keys Enter
check "no chooser was opened" hasnt "Copy destination"

echo "# F6 from the tree copies the highlighted directory, not the list's entry"
keys BTab  # the tree, on the listed directory
keys Down  # the second directory; the list still shows the first one with ".."
keys F6
check "the chooser for the highlighted directory" wait_for "Copy destination" "$QV_WAIT"
type_ahead "a"
check "alpha chosen" has "$WORK/alpha"
keys Enter
check "the highlighted directory is copied" wait_for "Copying has ended." "$QV_WAIT"
check "one file and one directory" has "Files: 1/1 - Directories: 1/1"
keys Enter
check "with its file" cmp -s "$WORK/src/c.txt" "$WORK/alpha/$TWO/c.txt"
check "and nothing of the listed directory" test ! -e "$WORK/alpha/$ONE"

echo "# F6 on the tree's root copies the whole volume"
keys Up
keys Up
keys Up  # the root line is the tree's first
keys F6
check "the chooser for the root" wait_for "Copy destination" "$QV_WAIT"
type_ahead "br"
check "bravo chosen" has "$WORK/bravo"
keys Enter
check "the root's entries are copied" wait_for "Copying has ended." "$QV_WAIT"
check "four files and two directories" has "Files: 4/4 - Directories: 2/2"
keys Enter
check "the root's file" cmp -s "$WORK/src/top.txt" "$WORK/bravo/TOP.TXT"
check "the first directory's files" cmp -s "$WORK/src/b.txt" "$WORK/bravo/$ONE/b.txt"
check "the second directory's file" cmp -s "$WORK/src/c.txt" "$WORK/bravo/$TWO/c.txt"

keys Escape
keys M-x
check "the program ends" wait_for "EXIT=0" "$QV_WAIT"
check "the image was not written" cmp -s "$IMG" "$WORK/f16.orig"
after=$(cd "$WORK" && find . -path ./alpha -prune -o -path ./beta -prune -o -path ./bravo -prune -o -print | sort)
check "nothing else in the scratch folder" test "$before" = "$after"
for n in "$ONE" "$TWO" TOP.TXT; do
  check "nothing named $n in the host's root" test ! -e "/$n"
done

[ "$FAILURES" = 0 ] || { echo "$FAILURES failures"; exit 1; }
echo "all passed"
