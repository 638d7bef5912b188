#!/usr/bin/env bash
# The file chooser on the real terminal, in a folder made for the run: a start directory
# that does not exist, a pattern, a relative path into a subdirectory, the overwrite
# question (No by default), a new file, names typed over the field's text, the panes and Esc.
SOCKET="qv-files-$$"
source "$(dirname "$0")/tmux_lib.sh"
DEMO="$QV_BINARY_DIR/tests/toolkitdemo"
[ -x "$DEMO" ] || { echo "FAIL: $DEMO not built"; exit 1; }
DIR="$WORK/files"
mkdir -p "$DIR/sub"
echo first >"$DIR/a.cfg"
echo second >"$DIR/b.txt"
echo keep-me >"$DIR/sub/x.cfg"
cd "$DIR"
# Clears the file-name field (Ctrl+A marks it all, the next character replaces it).
type_name() { keys C-a; sleep 0.2; keys -l "$1"; sleep 0.2; }

echo "# a start directory that does not exist"
start_demo 100 30 "TERM=xterm LC_ALL=C" -dialog file -mode 4 -start "$DIR/missing/none.cfg"
check_once "the error is shown at once" wait_for_re "Unable to enter directory" 5
check_once "with the reason" wait_for_re "o such file or directory" 2
keys Enter
check_once "the start path is in the field" wait_for_re "File:  $DIR/missing/none.cfg" 3
check_once "the current directory is listed" wait_for_re "^| $DIR  " 2
check_once "with its files" wait_for_re "^|b.txt " 2

echo "# a pattern lists the matching files and keeps the chooser open"
type_name '*.cfg'
keys Enter
check_once "b.txt is no longer listed" wait_gone_re "b.txt" 3
check_once "a.cfg still is" wait_for_re "^|a.cfg " 1
check_once "nothing was chosen" bash -c "! grep -q FILE '$LOG'"

echo "# a relative path enters the subdirectory; overwriting asks, No by default"
type_name 'sub/x.cfg'
keys Enter
check_once "the overwrite question comes" \
  wait_for_re "This file already exist. Do you want to overwrite it?" 3
check_once "in the current directory sub" wait_for_re "^| $DIR/sub  " 1
keys Enter
wait_gone_re "Do you want to overwrite it?" 5
check_once "No keeps the chooser open" wait_for_re "Current directory:" 2
check_once "and chooses nothing" bash -c "! grep -q FILE '$LOG'"
check_once "and leaves the file as it was" grep -qx keep-me "$DIR/sub/x.cfg"
type_name 'x.cfg'
keys Enter
check_once "asked again" wait_for_re "Do you want to overwrite it?" 3
keys M-y
check_once "Yes overwrites the file in sub" wait_for_log "FILE $DIR/sub/x.cfg" 5
check_once "opened emptied" wait_for_log "SIZE 0" 2

echo "# a new file is created"
start_demo 100 30 "TERM=xterm LC_ALL=C" -dialog file -mode 4
check_once "the chooser lists the folder" wait_for_re "^|a.cfg " 5
type_name 'new.cfg'
keys Enter
check_once "the new file is chosen" wait_for_log "FILE $DIR/new.cfg" 5
check_once "and exists" test -f "$DIR/new.cfg"

echo "# typed without clearing: a directory, then a name, each replaces what the field held"
start_demo 100 30 "TERM=xterm LC_ALL=C" -dialog file -mode 4
check_once "the chooser lists the folder" wait_for_re "^|a.cfg " 5
keys -l sub
keys Enter
check_once "the typed directory is entered" wait_for_re "^| $DIR/sub  " 3
check_once "and the field holds the pattern again" wait_for_re "File:  \\* " 2
keys -l y.cfg
keys Enter
check_once "the name typed over it is chosen in sub" wait_for_log "FILE $DIR/sub/y.cfg" 5

echo "# an existing file to read; Esc cancels"
start_demo 100 30 "TERM=xterm LC_ALL=C" -dialog file -mode 0
check_once "the chooser is shown" wait_for_re "^|a.cfg " 5
type_name 'nothere.cfg'
keys Enter
check_once "a missing file is refused" wait_for_re "The file .*nothere.cfg does not exist" 3
keys Enter
wait_gone_re "does not exist" 5
type_name 'a.cfg'
keys Enter
check_once "an existing one is opened" wait_for_log "SIZE 6" 5
start_demo 100 30 "TERM=xterm LC_ALL=C" -dialog file -mode 4
check_once "the chooser is shown again" wait_for_re "^|a.cfg " 5
keys Escape
check_once "Esc gives nothing" wait_for_log "FILE (null)" 5

echo "# the panes: options, next file, information"
start_demo 100 30 "TERM=xterm LC_ALL=C" -dialog filepanes -mode 4
check_once "the options pane" wait_for_re "\[X\] Verify written data" 5
check_once "the next-file pane" wait_for_re "named x.001" 1
check_once "the information pane" wait_for_re "first information line" 1
check_once "a line wider than the screen leaves the chooser its lists" \
  wait_for_re "^|Files:  *Directories:  *Drives:  *Ok  *|" 1
check_once "and scrolls in the pane" wait_for_re "| |/a/mount/point/deeper/th" 1
keys F1
check_once "the help has the chooser's and the options' texts" wait_for_re "Verify: reads every piece back." 3
check_once "and the keys to reach the options" wait_for_re "Alt+Tab" 1
keys Enter
wait_gone_re "Verify: reads every piece back." 5
type_name 'p.bin'
keys Enter
check_once "Ok copies the options' states" wait_for_log "OPTIONS 1 0" 5

echo "# the disk-image dialogs"
start_demo 100 30 "TERM=xterm LC_ALL=C" -dialog rawopen
check_once "the open dialog is titled Raw file" wait_for_re "Raw file" 5
check_once "without a Create dir button" bash -c "! tmux -L $SOCKET capture-pane -p -t demo | grep -q 'Create dir'"
type_name 'b.txt'
keys Enter
# Read-only: an image is opened for writing only once a display writes it.
check_once "an existing image opens for reading" wait_for_log "RAW $DIR/b.txt MODE 0" 5
start_demo 100 30 "TERM=xterm LC_ALL=C" -dialog rawcreate
check_once "the create dialog lists the drives with their free space" wait_for_re "| |/  *[0-9][0-9.]* [kM]B" 5
check_once "with a Create dir button" wait_for_re "Create dir" 1
type_name 'disk.img'
keys Enter
check_once "a new image is created" wait_for_log "RAW $DIR/disk.img MODE 4" 5
check_once "on the host" test -f "$DIR/disk.img"

echo "# a file the user cannot write"
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  # Run as nobody, so that a file without write permission cannot be written.
  chmod 755 "$WORK" "$DIR"
  : >"$LOG"
  chmod 666 "$LOG"
  echo locked >"$DIR/locked.img"
  chmod 444 "$DIR/locked.img"
  AS_NOBODY="TERM=xterm LC_ALL=C setpriv --reuid=65534 --regid=65534 --clear-groups"
  start_demo 100 30 "$AS_NOBODY" -dialog rawopen
  check_once "the open dialog is shown" wait_for_re "Raw file" 5
  type_name 'locked.img'
  keys Enter
  check_once "a read-only image is opened for reading" wait_for_log "RAW $DIR/locked.img MODE 0" 5
  start_demo 100 30 "$AS_NOBODY" -dialog file -mode 4
  check_once "the chooser is shown" wait_for_re "^|locked.img " 5
  type_name 'locked.img'
  keys Enter
  check_once "it cannot be chosen for writing" \
    wait_for_re "This file already exist and cannot be overwritten." 3
  keys Enter
  wait_gone_re "cannot be overwritten" 5
  keys Escape
  check_once "nothing was chosen" wait_for_log "FILE (null)" 5
  check_once "and the file is as it was" grep -qx locked "$DIR/locked.img"
else
  echo "skipped: needs root and setpriv"
fi
finish
