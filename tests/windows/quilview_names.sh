#!/usr/bin/env bash
# quilview.exe under tmux on an ext4 image of D: made by mke2fs -d, for the x86_64 and i686
# builds, with the wine prefix made by scripts/test-windows.sh and a folder of D: as the
# host side (wine gives its names to Linux in UTF-8). ext4 keeps names as bytes of UTF-8
# text and the host takes UTF-16: a file copied out under the name the chooser proposes is
# the Linux file of the same UTF-8 bytes (not each byte made a character of its own), a new
# host name copied in is the ext4 entry of its UTF-8 bytes (not Latin-1), the same name
# copied back in is the entry already there (the overwrite question, no second entry), and
# an ext4 name that is no UTF-8 text is refused with the reason, nothing written for it.
# debugfs reads the names back and e2fsck -fn finds the volume clean.
set -u
build=${QV_WIN_BUILD:?QV_WIN_BUILD names the build folder}
: "${WINEPREFIX:?the wine prefix of scripts/test-windows.sh}"
export WINEDEBUG=-all
work=$build/wine-scratch/names
SOCKET=qvnames-$$-$RANDOM
TARGET=win
FAILURES=0
source "$(dirname "$0")/../common/tmux_screen.sh"
trap 'tm kill-server >/dev/null 2>&1 || true' EXIT
command -v tmux >/dev/null || { echo "FAIL: tmux not installed"; exit 1; }
for tool in mke2fs debugfs e2fsck; do
  command -v $tool >/dev/null || { echo "FAIL: $tool not installed"; exit 1; }
done

U8() { printf "$1"; }                                    # bytes written as octal escapes
ACCENTED=$(U8 '\303\234n\303\257c\303\266d\303\251.txt')  # Ünïcödé.txt
FRESH=$(U8 '\305\234tra\303\237e.txt')                    # Ŝtraße.txt
LATIN1=$(U8 '\334ber.txt')                                # Über.txt in Latin-1: no UTF-8
# The names as the program writes them on this console: bytes of ext4 and units of the
# host, each escaped.
EXT_ACCENTED='<c3><9c>n<c3><af>c<c3><b6>d<c3><a9>.txt'
HOST_ACCENTED='<dc>n<ef>c<f6>d<e9>.txt'
HOST_FRESH='<015c>tra<df>e.txt'

# The root's entries as debugfs lists them, one name a line, their bytes as they stand.
ext_names() { debugfs -R 'ls -p /' "$1" 2>/dev/null | awk -F/ 'NF > 6 { print $6 }'; }
quiet() { "$@" >/dev/null 2>&1; }
# same_lines A B: the two texts hold the same lines, in any order.
same_lines() { [ "$(printf '%s\n' "$1" | sort)" = "$(printf '%s\n' "$2" | sort)" ]; }

# ended_without_error: the copy's window says it has ended, with no error listed ("Errors
# list: 0" shows while it still runs, when Enter would go to its Cancel).
ended_without_error() { wait_for "Copying has ended." 30 && has "Errors list: 0"; }

for arch in ${QV_WIN_ARCHES:-x86_64 i686}; do
  dir=$build/win-$arch
  [ -x "$dir/quilview.exe" ] || { echo "FAIL: $dir/quilview.exe not built"; FAILURES=$((FAILURES + 1)); continue; }
  echo "== $arch"
  rm -rf "$work"
  mkdir -p "$work/src" "$work/host"
  printf 'accents\n' >"$work/src/$ACCENTED"
  printf 'latin\n' >"$work/src/$LATIN1"
  truncate -s 16M "$work/ext4.img"
  mke2fs -q -t ext4 -d "$work/src" "$work/ext4.img" || { echo "FAIL: mke2fs -d"; exit 1; }
  printf 'read_only=no\r\n' >"$work/rw.cfg"
  printf 'raw_file=D:\\names\\ext4.img\r\n' >"$work/ext4.opt"

  # The host folder is the program's current directory: the copy chooser starts there.
  tm kill-server >/dev/null 2>&1 || true
  tm -f /dev/null new-session -d -s win -x 80 -y 25 \
    "cd '$work/host' && LC_ALL=C.UTF-8 WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all wine '$dir/quilview.exe' -term no -f 'D:\\names\\ext4.opt' -cfg 'D:\\names\\rw.cfg'; echo EXIT=\$?; sleep 600"
  tm set-option -t win -g status off >/dev/null 2>&1 || true
  wait_for "Support  GoTo" 60 || { echo "FAIL: $arch: the program did not start"; FAILURES=$((FAILURES + 1)); screen; continue; }
  choose_item M-s "Raw file"
  check "$arch: the ext4 image opens in write mode" wait_for "Read/write" 10
  choose_item M-g "Explore"
  check "$arch: the explorer lists the UTF-8 name as its bytes" wait_for "<c3><9c>n<c3><af>c<c3><b6>d<c3>" 10
  keys Tab

  # Out under the proposed name: the chooser proposes its characters, the host gets them.
  type_ahead "<c3><9c>"
  keys F6
  check "$arch: the copy chooser proposes the name's characters" wait_for "File:  $HOST_ACCENTED" 10
  check "$arch: in the host folder" has "D:\\names\\host"
  keys Enter
  check "$arch: the copy out ends without error" ended_without_error
  keys Enter
  wait_gone "Copying has ended." 10
  check "$arch: the Linux file has the name's UTF-8 bytes" cmp "$work/src/$ACCENTED" "$work/host/$ACCENTED"
  check "$arch: and is the only file there" same_lines "$(ls "$work/host")" "$ACCENTED"

  # A name that is no UTF-8 text is refused, with the reason.
  type_ahead "<dc>"
  keys F6
  check "$arch: the chooser proposes the name as it stands" wait_for "File:  <dc>ber.txt" 10
  keys Enter
  check "$arch: the copy of a name with no UTF-16 form says why" \
    wait_for "its name is not UTF-8 text, so it has no form in the" 15
  check "$arch: and nothing is written for it" same_lines "$(ls "$work/host")" "$ACCENTED"
  keys Enter
  wait_gone "its name is not UTF-8 text" 10
  wait_for "Copying has ended." 10 && keys Enter
  wait_gone "Copying has ended." 10

  # In under a new host name: ext4 gets its UTF-8 bytes.
  printf 'fresh\n' >"$work/host/$FRESH"
  keys F7
  check "$arch: the host file chooser lists the new name's units" wait_for "$HOST_FRESH" 10
  tm send-keys -t win -l -- "$HOST_FRESH"
  keys Enter
  check "$arch: the copy in ends without error" ended_without_error
  keys Enter
  check "$arch: the explorer lists the new name's UTF-8 bytes" wait_for "<c5><9c>tra<c3><9f>e " 10

  # The same name back in is the entry ext4 has: the overwrite question, Yes.
  printf 'back\n' >"$work/host/$ACCENTED"
  keys F7
  wait_for "File to copy" 10
  tm send-keys -t win -l -- "$HOST_ACCENTED"
  keys Enter
  check "$arch: the name copied back in is the entry already there" \
    wait_for "already exists. Do you want to overwrite it ?" 15
  check "$arch: the question names its UTF-8 bytes" has "\\$EXT_ACCENTED"
  keys Left
  keys Enter
  check "$arch: the copy back ends without error" ended_without_error
  keys Enter
  wait_gone "Copying has ended." 10
  keys F10
  keys M-x
  check "$arch: the program ends with 0" wait_for "EXIT=0" 30
  tm kill-server >/dev/null 2>&1 || true

  check "$arch: ext4 holds each name once, in UTF-8" same_lines "$(ext_names "$work/ext4.img")" \
    "$(printf '%s\n' . .. lost+found "$ACCENTED" "$LATIN1" "$FRESH")"
  check "$arch: the new file's content" \
    test "$(debugfs -R "cat /$FRESH" "$work/ext4.img" 2>/dev/null)" = fresh
  check "$arch: the overwritten file's content" \
    test "$(debugfs -R "cat /$ACCENTED" "$work/ext4.img" 2>/dev/null)" = back
  check "$arch: e2fsck -fn finds the volume clean" quiet e2fsck -fn "$work/ext4.img"
done

if [ "$FAILURES" -ne 0 ]; then echo "$FAILURES name check(s) failed"; exit 1; fi
echo "all name checks passed"
