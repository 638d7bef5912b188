# quilview under tmux on an NTFS image made here with 4 KiB clusters and 1 KiB records,
# opened as a raw file: it opens in the boot-sector view with the values mkntfs wrote;
# GoTo MFT 5 opens the cluster of records 4 to 7, numbered so, with the cursor on record 5.
set -u
BIN="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/quilview"
SOCKET="qvntfsmft$$"
WORK="$(mktemp -d)"
FAILURES=0

tm() { tmux -u -L "$SOCKET" "$@"; }
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

if ! command -v tmux >/dev/null; then echo "SKIP: tmux not installed"; exit 0; fi
command -v mkntfs >/dev/null || { echo "SKIP: mkntfs not installed"; exit 0; }
[ -x "$BIN" ] || { echo "FAIL: $BIN not built"; exit 1; }

screen() { tm capture-pane -p -t qv; }
keys() { tm send-keys -t qv "$@"; sleep 0.3; }
wait_for() {  # wait_for TEXT SECONDS
  local i
  for ((i = 0; i < $2 * 10; i++)); do screen | grep -qF -- "$1" && return 0; sleep 0.1; done
  return 1
}
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; FAILURES=$((FAILURES + 1)); screen; fi
}
has() { screen | grep -qF -- "$1"; }
hasnt() { ! screen | grep -qF -- "$1"; }
choose_item() {
  keys "$1"
  sleep 1.1
  tm send-keys -t qv -l -- "$2"
  sleep 0.3
  keys Enter
  sleep 0.3
}
type_field() { keys C-a; tm send-keys -t qv -l -- "$1"; sleep 0.2; }
# The screen line the terminal cursor stands on, and the one n lines above it.
cursor_line() {  # cursor_line OFFSET
  local y
  y=$(tm display -p -t qv '#{cursor_y}')
  screen | sed -n "$((y + 1 - $1))p"
}
many() {  # many KEY COUNT
  tm send-keys -t qv $(printf "$1 %.0s" $(seq 1 "$2"))
  sleep 2
}

IMG="$WORK/ntfs.img"
truncate -s 32M "$IMG"
mkntfs -F -f -Q -q -c 4096 -s 512 "$IMG" >/dev/null 2>&1
MFT_LCN=$(ntfsinfo -f -m "$IMG" 2>/dev/null | sed -n 's/.*LCN of Data Attribute for FILE_MFT: *//p')

tm new-session -d -s qv -x 120 -y 50 "$BIN -term no"
wait_for "File" 5
choose_item M-s "Raw"
wait_for "Raw file" 5
type_field "$IMG"
keys Enter
check "the image opens in the NTFS boot sector view" wait_for "NTFS boot sector" 5
check "its MFT cluster is the one ntfsinfo gives" has "MFT cluster             :  $MFT_LCN"
check "its sector size" has "Bytes per sector        :  512"

keys M-g
sleep 1.1
tm send-keys -t qv -l "MFT"
sleep 0.3
keys Down
keys Enter
check "GoTo MFT asks for the record" wait_for "Please give number of MFT you want to reach." 3
type_field 5
keys Enter
check "the view of MFT 5 opens" wait_for "MFT 5:" 5
check "its title is MFT 5" bash -c "tmux -u -L $SOCKET capture-pane -p -t qv | sed -n 2p | grep -qF ' MFT 5 '"
check "the cursor stands on record 5: its line holds FILE" bash -c "$(declare -f tm screen cursor_line); SOCKET=$SOCKET; cursor_line 0 | grep -qF 'FILE'"
check "  two lines above it stands MFT 5:" bash -c "$(declare -f tm screen cursor_line); SOCKET=$SOCKET; cursor_line 2 | grep -qF 'MFT 5:'"
many Up 150
check "above it the first record of the cluster is MFT 4" has "MFT 4:"
check "  and nothing before it" hasnt "MFT 3:"
many Down 400
check "the last record of the cluster is MFT 7" has "MFT 7:"
check "  and the view ends there" hasnt "MFT 8:"

keys M-x
sleep 0.5
if [ "$FAILURES" -ne 0 ]; then echo "$FAILURES check(s) failed"; exit 1; fi
echo "all checks passed"
