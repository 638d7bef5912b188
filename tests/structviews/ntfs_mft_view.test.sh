# quilview under tmux on an NTFS image made here with 4 KiB clusters and 1 KiB records,
# opened as a raw file: it opens in the boot-sector view with the values mkntfs wrote;
# GoTo MFT 5 opens the cluster of records 4 to 7, numbered so, with the cursor on record 5.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvntfsmft$$"
WORK="$(mktemp -d)"
FAILURES=0

source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
command -v mkntfs >/dev/null || { echo "SKIP: mkntfs not installed"; exit 0; }
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

# cursor_line_has OFFSET TEXT: the screen line n lines above the terminal cursor holds TEXT.
cursor_line_has() {
  local y
  y=$(tm display -p -t qv '#{cursor_y}')
  screen | sed -n "$((y + 1 - $1))p" | grep -qF -- "$2"
}
# many KEY COUNT: the key COUNT times, and back once the program has taken them all.
many() {
  tm send-keys -t qv $(printf "$1 %.0s" $(seq 1 "$2"))
  settle
}
# to_the_end: pages down from where the view stands until it moves no more; prints the
# record labels ("MFT N:") seen on the way, each once, then END.
to_the_end() {
  local i cur prev=""
  for ((i = 0; i < 60; i++)); do
    cur=$(screen)
    grep -o 'MFT [0-9]*:' <<<"$cur"
    [ "$cur" = "$prev" ] && { echo END; return 0; }
    prev=$cur
    tm send-keys -t qv PageDown
    settle || return 1
  done
}

IMG="$WORK/ntfs.img"
truncate -s 32M "$IMG"
mkntfs -F -f -Q -q -c 4096 -s 512 "$IMG" >/dev/null 2>&1
MFT_LCN=$(ntfsinfo -f -m "$IMG" 2>/dev/null | sed -n 's/.*LCN of Data Attribute for FILE_MFT: *//p')

tm new-session -d -s qv -x 120 -y 50 "$BIN -term no"
wait_for "File" "$QV_WAIT"
choose_last_item M-s "Raw file"
wait_for "Raw file" "$QV_WAIT"
type_field "$IMG"
keys Enter
check "the image opens in the NTFS boot sector view" wait_for "NTFS boot sector" 5
check "its MFT cluster is the one ntfsinfo gives" has "MFT cluster             :  $MFT_LCN"
check "its sector size" has "Bytes per sector        :  512"

keys M-g
wait_for "|MFT" "$QV_WAIT"
type_ahead "MFT"
sleep 0.3
keys Down
keys Enter
check "GoTo MFT asks for the record" wait_for "Please give number of MFT you want to reach." 3
type_field 5
keys Enter
check "the view of MFT 5 opens" wait_for "MFT 5:" 5
check "its title is MFT 5" title_is " MFT 5 "
check "the cursor stands on record 5: its line holds FILE" cursor_line_has 0 "FILE"
check "  two lines above it stands MFT 5:" cursor_line_has 2 "MFT 5:"
many Up 150
check "above it the first record of the cluster is MFT 4" has "MFT 4:"
check "  and nothing before it" hasnt "MFT 3:"
SEEN=$(to_the_end | uniq | tr '\n' ' ')
check "paging down shows MFT 4 to MFT 7 in turn, and the view ends after MFT 7" \
  [ "$SEEN" = "MFT 4: MFT 5: MFT 6: MFT 7: END " ]

keys M-x
if [ "$FAILURES" -ne 0 ]; then echo "$FAILURES check(s) failed"; exit 1; fi
echo "all checks passed"
