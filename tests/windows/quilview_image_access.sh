#!/usr/bin/env bash
# quilview.exe under tmux on images of D:, two programs at once, for the x86_64 and i686
# builds, with the wine prefix made by scripts/test-windows.sh.
# One writer: a first program shows a FAT32 image in write mode; a second one on the same
# image is refused write mode with the reason, shows it read-only and reads it meanwhile;
# the bytes the first writes are the only bytes that change (cmp -l) and fsck.fat -n finds
# the volume clean.
# A crash: a program exploring a FAT16 image in write mode removes a file, then faults (an
# access violation in a thread started in it from outside, by tests/windows/remote_fault);
# its report is printed, it ends with 255 and the image is byte for byte what it was
# before the fault: the drivers' flush at exit wrote nothing from the memory that failed.
set -u
build=${QV_WIN_BUILD:?QV_WIN_BUILD names the build folder}
: "${WINEPREFIX:?the wine prefix of scripts/test-windows.sh}"
export WINEDEBUG=-all
scratch=$build/wine-scratch
work=$scratch/access
FAILURES=0
TARGET=win
SESSIONS=""
source "$(dirname "$0")/../common/tmux_screen.sh"
cleanup() {
  local name
  for name in $SESSIONS; do tmux -L "$name" kill-server >/dev/null 2>&1; done
}
trap cleanup EXIT
command -v tmux >/dev/null || { echo "FAIL: tmux not installed"; exit 1; }
for tool in mkfs.fat fsck.fat mcopy cmp; do
  command -v $tool >/dev/null || { echo "FAIL: $tool not installed"; exit 1; }
done

# use NAME: the helpers look at that program's console (each has a tmux server of its own).
use() { SOCKET=$1; }
# start NAME DIR OPTIONS CONFIG: quilview.exe of DIR in an 80x25 console of its own, with
# the options and configuration files of D:\access; the shell prints EXIT=<status> after.
start() {
  SESSIONS="$SESSIONS $1"
  use "$1"
  tm -f /dev/null new-session -d -s win -x 80 -y 25 \
    "cd '$2' && WINEPREFIX='$WINEPREFIX' WINEDEBUG=-all wine ./quilview.exe -term no -f 'D:\\access\\$3' -cfg 'D:\\access\\$4'; echo EXIT=\$?; sleep 600"
  tm set-option -t win -g status off >/dev/null 2>&1 || true
  wait_for "Support  GoTo" 30
}
stop() { tm kill-server >/dev/null 2>&1 || true; }
# go_to OFFSET: the hex view's F3, the offset typed over the proposed one.
go_to() {
  keys F3
  wait_for "Go to byte number" 10 || return 1
  type_field "$1"
  keys Enter
  wait_gone "Go to byte number" 10
}
# changed_bytes A B CHANGES...: the bytes that differ are the changes, "offset old new" as
# cmp -l lists them (offsets from 1, values in octal).
changed_bytes() { [ "$(cmp -l "$1" "$2" | awk '{print $1, $2, $3}')" = "$(printf '%s\n' "${@:3}")" ]; }

crash_program="quilview.exe -term no -f D:.access.fat16.opt"
# program_threads: state and wait channel of each thread of the program under wine.
program_threads() {
  local pid task
  for pid in $(pgrep -f "$crash_program"); do
    for task in /proc/$pid/task/*; do
      echo "  $pid/${task##*/} $(cat "$task/comm" 2>/dev/null) $(awk '{print $3}' "$task/stat" 2>/dev/null) $(cat "$task/wchan" 2>/dev/null)"
    done
  done
}
# crash_case: a FAT16 image explored in write mode, a file removed, then the fault.
# Fails (before any check of the report) when the report never shows.
crash_case() {
  img=$work/fat16.img
  rm -f "$img"
  truncate -s 20M "$img"
  mkfs.fat -F 16 "$img" >/dev/null
  mcopy -i "$img" "$work/a.txt" ::/A.TXT
  start crash "$dir" fat16.opt rw.cfg
  choose_item M-s "Raw file"
  check "$arch: the FAT16 image opens in write mode" wait_for "Read/write" 10
  keys M-g
  wait_for "|Explore" 10
  keys Up
  keys Enter
  check "$arch: the explorer lists A.TXT" wait_for "A                              |TXT" 10
  keys F9
  wait_for "Do you want to remove file or directory" 10
  keys Left
  keys Enter
  check "$arch: the removal ends" wait_for "Removing has ended." 10
  keys Enter
  wait_gone "Removing has ended." 10
  cp "$img" "$work/fat16.before"
  if ! (cd "$dir" && wine ./remote_fault.exe quilview.exe >/dev/null); then
    echo "FAIL: $arch: remote_fault could not reach quilview.exe"
    FAILURES=$((FAILURES + 1))
  fi
  wait_for_re "@unhandledException: 0x[0-9a-f]*: exception 0xc0000005 at" 60 || return 1
  echo "ok: $arch: the access violation is reported"
  check "$arch: the report waits for Return" wait_for "-- Press Return to continue --" 10
  check "$arch: the image is what it was before the fault" cmp "$work/fat16.before" "$img"
  keys Enter
  # On a busy machine wine may read the console late: a Return it missed is given again.
  wait_for "EXIT=" 30 || keys Enter
  check "$arch: the crash ends with 255" wait_for "EXIT=255" 60
  check "$arch: nothing was written at the end either" cmp "$work/fat16.before" "$img"
  stop
}

rm -rf "$work"
mkdir -p "$work"
printf 'detection_mode=raw\r\nread_only=no\r\n' >"$work/hex.cfg"
printf 'read_only=no\r\n' >"$work/rw.cfg"
printf 'raw_file=D:\\access\\fat32.img\r\n' >"$work/fat32.opt"
printf 'raw_file=D:\\access\\fat16.img\r\n' >"$work/fat16.opt"
printf 'a file removed before the crash\n' >"$work/a.txt"

for arch in ${QV_WIN_ARCHES:-x86_64 i686}; do
  dir=$build/win-$arch
  [ -x "$dir/quilview.exe" ] || { echo "FAIL: $dir/quilview.exe not built"; FAILURES=$((FAILURES + 1)); continue; }
  echo "== $arch"

  # --- one writer ------------------------------------------------------------------------
  img=$work/fat32.img
  rm -f "$img"
  mkfs.fat -F 32 -C "$img" 65536 >/dev/null
  cp "$img" "$work/fat32.orig"
  start first "$dir" fat32.opt hex.cfg
  choose_item M-s "Raw file"
  check "$arch: the first program shows the image in write mode" wait_for "Read/write" 10
  start second "$dir" fat32.opt hex.cfg
  choose_item M-s "Raw file"
  check "$arch: the second is refused write mode, with the reason" \
    wait_for "Program cannot lock raw file access to avoid other program accessing it." 10
  check "$arch: the refusal says why" has "Support cannot be explored in write mode." \
    "Another program (or another session of this one) uses this file in write mode."
  keys Enter
  check "$arch: the second shows the image read-only" wait_for "Read-only" 10
  check "$arch: and reads it while the first holds it" has "000: EB 58 90 6D 6B 66 73 2E 66 61 74"

  # Both look at an unused reserved sector; the first writes two bytes into it.
  go_to 1700
  use first
  go_to 1600
  keys C A F E
  check "$arch: the first shows the typed bytes" wait_for "040: CA FE 00 00" 10
  keys F2
  wait_for "Content was modified, do you want to save it?" 10
  keys Left
  keys Enter
  check "$arch: the first wrote them" wait_gone "do you want to save it?" 10
  # The second, read-only, has nothing to write: F2 does not ask. (A second writer would
  # write its copy of the sector, from before the first's bytes, over them.)
  use second
  keys B E E F
  keys F2
  sleep 1
  if has "Content was modified, do you want to save it?"; then
    echo "FAIL: $arch: the read-only second offers to save"
    FAILURES=$((FAILURES + 1))
    keys Left
    keys Enter
  fi
  keys M-x
  check "$arch: the second ends with 0" wait_for "EXIT=0" 30
  stop
  use first
  keys M-x
  check "$arch: the first ends with 0" wait_for "EXIT=0" 30
  stop
  check "$arch: the first's bytes are the only change" \
    changed_bytes "$work/fat32.orig" "$img" "1601 0 312" "1602 0 376"
  check "$arch: the volume is clean" fsck.fat -n "$img"

  # --- a crash ---------------------------------------------------------------------------
  # A report that never shows is looked into (the threads of the program as Linux sees
  # them) and the crash is made once more from a fresh program: on a busy machine wine has
  # been seen to leave the faulting thread unreported. A second miss fails.
  for attempt in 1 2; do
    crash_case && break
    echo "NOTE: $arch: no crash report after 60 s (attempt $attempt); the screen and the program's threads:"
    screen
    program_threads
    stop
    pkill -9 -f "$crash_program" 2>/dev/null
    wait_until 30 fails pgrep -f "$crash_program" >/dev/null
    if [ "$attempt" = 2 ]; then
      echo "FAIL: $arch: the access violation is reported"
      FAILURES=$((FAILURES + 1))
    fi
  done
done

if [ "$FAILURES" -ne 0 ]; then echo "$FAILURES image access check(s) failed"; exit 1; fi
echo "all image access checks passed"
