# quilview under tmux, started by an options file naming an image made here (raw_file=),
# exploring ext4, FAT12 and NTFS: the file list against debugfs, mdir and ntfsls, the tree's
# order and markers, the four sort orders against a python sort, a date against
# TZ=Europe/Paris date, F3 against fnmatch with the star-dot rule, Enter on directories and
# on "..", and the GoTo Directory Browse chooser.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvexplorer$$"
WORK="$(mktemp -d)"
FAILURES=0

KEY_PAUSE=0.4
source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
for tool in mke2fs debugfs python3; do
  command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 0; }
done
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

# The rows of the file list as "name<TAB>ext<TAB>size<TAB>date", from the column under
# "Filename" down to the first empty row.
rows() {
  screen | python3 -c '
import sys
lines = sys.stdin.read().split("\n")
head = next(i for i, l in enumerate(lines) if "Filename" in l and "Modif. date" in l)
at = lines[head].index("Filename")
for l in lines[head + 1:]:
    cells = [c.strip() for c in l[at:].split("|")]
    if len(cells) < 4 or not any(cells[:3]):
        break
    print("\t".join(cells[:4]))
'
}
names() { rows | awk -F'\t' '{ print ($2 == "" ? $1 : $1 "." $2) }'; }

start() {  # start IMAGE
  printf 'raw_file=%s\n' "$1" >"$WORK/options"
  tm kill-server >/dev/null 2>&1 || true
  tm new-session -d -s qv -x 140 -y 45 "TZ=Europe/Paris LC_ALL=C.UTF-8 $BIN -f $WORK/options -term no"
  # The raw file is the last item of the Support menu, the explorer the last of GoTo;
  # each menu is waited for, since listing the machine's disks takes its time.
  wait_for " Support " 10 || return 1
  # End reaches Raw file, however many disks the machine lists above it.
  choose_last_item M-s "Raw file"
  wait_for "Ext2 superblock" 10 || wait_for "boot sector" 5 || return 1
  keys M-g
  wait_for "Explore" 5 || return 1
  keys Up Enter
  wait_for "Directories:" 10
}

# choose_order N: F2, the N-th item of "Files order", Ok.
choose_order() {
  keys F2
  wait_for "Files order" 3 || return 1
  keys PPage
  local i
  for ((i = 0; i < $1; i++)); do keys Down; done
  keys Enter
  settle
}

# The order the list must have for a sort order, from its own cells (python).
expected_order() {  # expected_order ORDER < rows
  python3 -c '
import sys
order = int(sys.argv[1])
rows = [l.rstrip("\n").split("\t") for l in sys.stdin if l.strip()]
keys = {0: (0, 1), 1: (1, 0), 2: (2, 0, 1), 3: (3, 0, 1)}[order]
def cell(r, k):
    if k == 2 and r[2] and r[2][0] != "<":
        return r[2].rjust(23)   # sizes compare as equal-length texts
    return r[k]
def key(r):
    return ([cell(r, k).lower() for k in keys], [cell(r, k) for k in keys])
for r in sorted(rows, key=key):
    print("\t".join(r))
' "$1"
}

# ---------------------------------------------------------------- ext4

SRC="$WORK/src"
mkdir -p "$SRC/A/x/y" "$SRC/a" "$SRC/b"
printf 'hello\n' >"$SRC/a.txt"
printf 'HELLO WORLD\n' >"$SRC/B.txt"
printf '123456789\n' >"$SRC/b.TXT"
printf 'z' >"$SRC/zz.tar.gz"
printf 'no dot at all' >"$SRC/Readme"
printf 'hidden' >"$SRC/.profile"
printf 'trailing' >"$SRC/ends."
truncate -s 12345678901 "$SRC/sparse.bin"
# A winter instant, when Paris is one hour ahead whatever the day of the run.
touch -d @1610714040 "$SRC/a.txt"
IMG="$WORK/e4.img"
truncate -s 16M "$IMG"
mke2fs -q -t ext4 -b 4096 -d "$SRC" "$IMG" || { echo "FAIL: mke2fs -d"; exit 1; }
debugfs -w -R "mknod pipe p" "$IMG" >/dev/null 2>&1
debugfs -w -R "mknod tty c 4 1" "$IMG" >/dev/null 2>&1
debugfs -w -R "mknod disk b 8 0" "$IMG" >/dev/null 2>&1
debugfs -w -R "symlink link a.txt" "$IMG" >/dev/null 2>&1

check_once "explorer opens on the ext4 image" start "$IMG"
check_once "the path line shows the root" bash -c "tmux -u -L $SOCKET capture-pane -p -t qv | sed -n 2p | grep -q '^ /'"

# The names are debugfs's, "." left out and ".." kept.
debugfs -R "ls -p /" "$IMG" 2>/dev/null | awk -F/ 'NF > 5 && $6 != "." { print $6 }' | sort >"$WORK/want"
names | sort >"$WORK/got"
check_once "file list holds debugfs's entries" diff "$WORK/want" "$WORK/got"
rows >"$WORK/rows0"
check_once "order by name is the list's own (case-insensitive, then exact)" \
  diff <(expected_order 0 <"$WORK/rows0") "$WORK/rows0"
tag_of() { awk -F'\t' -v n="$1" '($2 == "" ? $1 : $1 "." $2) == n { print $3 }' "$WORK/rows0"; }
check_once "type tags" test "$(tag_of pipe)/$(tag_of tty)/$(tag_of disk)/$(tag_of link)/$(tag_of A)" \
  = "<PIPE>/<CHAR>/<BLOCK>/<LINK>/<DIR>"
check_once "an 11-digit size right-aligns the other sizes to 11" \
  test "$(awk -F'\t' '$1 == "sparse" { print $3 }' "$WORK/rows0")" = 12345678901
check_once "a name ending in a dot and a leading-dot name keep an empty extension" \
  bash -c "grep -qP '^ends\.\t\t' '$WORK/rows0' && grep -qP '^\.profile\t\t' '$WORK/rows0'"
want_date="$(TZ=Europe/Paris date -d @1610714040 '+%m/%d/%y %H:%M')"
check_once "date in local time ($want_date)" \
  test "$(awk -F'\t' '$1 == "a" && $2 == "txt" { print $4 }' "$WORK/rows0")" = "$want_date"
check_once "count text: first row selected of all rows" has "1/$(wc -l <"$WORK/rows0")"

# Tree: A, a, b, lost+found under the root; A and nothing else has sub-directories.
check_once "tree order and markers" bash -c "tmux -u -L $SOCKET capture-pane -p -t qv | grep -q '^+- A ' &&
  tmux -u -L $SOCKET capture-pane -p -t qv | grep -q '^|- a ' &&
  tmux -u -L $SOCKET capture-pane -p -t qv | grep -q '^|- b ' &&
  tmux -u -L $SOCKET capture-pane -p -t qv | grep -q '^\`- lost+found'"
keys Down
keys +
check_once "expanding A shows x with a continuation bar" bash -c "tmux -u -L $SOCKET capture-pane -p -t qv | grep -q '^-- A ' &&
  tmux -u -L $SOCKET capture-pane -p -t qv | grep -q '^|  +- x '"
keys Enter
check_once "Enter in the tree lists A" bash -c "tmux -u -L $SOCKET capture-pane -p -t qv | sed -n 2p | grep -q '^ /A'"
keys -
keys Up Enter

for order in 1 2 3; do
  choose_order $order
  rows >"$WORK/rows$order"
  if [ $order -lt 3 ]; then
    check_once "order $order against python" diff <(expected_order $order <"$WORK/rows$order") "$WORK/rows$order"
  fi
  check_once "order $order keeps every row" test "$(wc -l <"$WORK/rows$order")" = "$(wc -l <"$WORK/rows0")"
done
# By time the rows follow the raw seconds, which the minutes shown cannot order; the shown
# dates must not go back, and the oldest file comes first.
check_once "order by time goes forward" python3 -c '
import sys, datetime
d = [datetime.datetime.strptime(l.split("\t")[3].strip(), "%m/%d/%y %H:%M") for l in open(sys.argv[1]) if l.strip()]
sys.exit(0 if d == sorted(d) else 1)' "$WORK/rows3"
check_once "the oldest file first by time" test "$(head -1 "$WORK/rows3" | cut -f1,2)" = "$(printf 'a\ttxt')"

check_once "by size the files come first, then the tags" \
  bash -c "awk -F'\t' '{ print substr(\$3, 1, 1) == \"<\" }' '$WORK/rows2' | uniq | tr -d '\n' | grep -qx 01"
choose_order 0

# F3 against fnmatch with the star-dot rule, without case; the list has the focus.
select_count() {  # select_count PATTERN -> "selected/total" shown
  keys Tab
  keys F3
  wait_for "Select files named:" 3 || return 1
  tm send-keys -t qv -l -- "$1"
  sleep 0.2
  keys Enter
  settle
  screen | grep -oE '^ +[0-9]+/[0-9]+' | tr -d ' ' | tail -1
}
fnmatch_count() {  # fnmatch_count PATTERN < names
  python3 -c '
import fnmatch, sys
pat = sys.argv[1].lower()
n = 0
for name in (l.rstrip("\n").lower() for l in sys.stdin):
    ok = fnmatch.fnmatchcase(name, pat)
    if not ok and pat.endswith(".*") and "." not in name:
        ok = fnmatch.fnmatchcase(name, pat[:-2])
    n += ok
print(n)
' "$1"
}
total=$(wc -l <"$WORK/rows0")
for pattern in '*.txt' '*.*' 'b*' '?.t*'; do
  want="$(names | fnmatch_count "$pattern")/$total"
  got="$(select_count "$pattern")"
  check_once "F3 '$pattern' selects $want" test "$got" = "$want"
  keys S-Tab
done

# Enter on a directory row, then on "..", from a fresh start with the list focused.
start "$IMG"
keys Tab
keys PPage
row_of() { awk -F'\t' -v n="$1" '{ if (($2 == "" ? $1 : $1 "." $2) == n) { print NR; exit } }' "$WORK/rows0"; }
down=$(( $(row_of A) - 1 ))
for ((i = 0; i < down; i++)); do keys Down; done
keys Enter
check_once "Enter on the A row lists A" bash -c "tmux -u -L $SOCKET capture-pane -p -t qv | sed -n 2p | grep -q '^ /A'"
keys PPage Enter
check_once "Enter on .. lists the root again" bash -c "tmux -u -L $SOCKET capture-pane -p -t qv | sed -n 2p | grep -q '^ / *\$'"

# GoTo Directory, Browse: the chooser shows the display's tree; Enter on A takes it.
keys M-g
type_ahead "Directory"
sleep 0.3
keys Enter
if wait_for "Give directory name:" 3; then
  keys M-b
  check_once "Browse opens the directory chooser" wait_for "Current directory:" 3
  keys Down Enter
  check_once "the chosen directory comes back in the entry" wait_for "/A" 3
  keys Escape
else
  echo "FAIL: GoTo Directory not reached"; FAILURES=$((FAILURES + 1)); screen
fi

# ---------------------------------------------------------------- FAT12

if command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null; then
  FAT="$WORK/f12.img"
  truncate -s 4M "$FAT"
  mkfs.fat -F 12 "$FAT" >/dev/null
  printf 'x' >"$WORK/Long Name File.txt"
  printf 'yy' >"$WORK/SHORT.C"
  mcopy -i "$FAT" "$WORK/Long Name File.txt" "$WORK/SHORT.C" ::/
  mmd -i "$FAT" ::/Zdir ::/adir
  mattrib -i "$FAT" +h ::/SHORT.C
  check_once "explorer opens on the FAT12 image" start "$FAT"
  mdir -a -b -i "$FAT" ::/ | sed 's|^::/||; s|/$||' | sort >"$WORK/want"
  names | grep -vx '\.\.' | sort >"$WORK/got"
  check_once "FAT list holds mdir -a's entries" diff "$WORK/want" "$WORK/got"
fi

# ---------------------------------------------------------------- NTFS

if command -v mkntfs >/dev/null && command -v ntfscp >/dev/null && command -v ntfsls >/dev/null; then
  NT="$WORK/nt.img"
  truncate -s 8M "$NT"
  mkntfs -F -f -q "$NT" >/dev/null 2>&1
  printf 'a' >"$WORK/one.txt"
  ntfscp "$NT" "$WORK/one.txt" "Mixed Case.TXT" >/dev/null 2>&1
  ntfscp "$NT" "$WORK/one.txt" "lower.bin" >/dev/null 2>&1
  check_once "explorer opens on the NTFS image" start "$NT"
  ntfsls "$NT" 2>/dev/null | sort >"$WORK/want"
  names | sort >"$WORK/got"
  check_once "NTFS list holds ntfsls's entries" bash -c "comm -23 '$WORK/want' '$WORK/got' | grep -q . && exit 1 || exit 0"
  # The ".." entry carries no date: none is shown; the files keep theirs.
  rows >"$WORK/rows"
  check_once "the root's .. row is listed" grep -q '^\.\.'$'\t' "$WORK/rows"
  check_once "with no date" bash -c "awk -F'\t' '\$1 == \"..\" && \$4 != \"\" { bad = 1 } END { exit bad }' '$WORK/rows'"
  check_once "the files keep a date" bash -c "awk -F'\t' '\$1 == \"lower\" && \$4 ~ /^[0-9][0-9]\/[0-9][0-9]\/[0-9][0-9] / { ok = 1 } END { exit !ok }' '$WORK/rows'"
fi

tm kill-server >/dev/null 2>&1 || true
if [ "$FAILURES" -ne 0 ]; then echo "$FAILURES failure(s)"; exit 1; fi
echo "all explorer checks passed"
