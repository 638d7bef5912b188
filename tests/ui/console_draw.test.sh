#!/usr/bin/env bash
# What the console driver puts on the screen: colours, the edges of the window, saved and
# restored regions, and text from outside with control bytes in it.
SOCKET="qv-draw-$$"
source "$(dirname "$0")/tmux_lib.sh"

colour_checks() {
  local cells expect
  cells=$(screen_e | python3 "$HERE/sgr_cells.py" FG00 FG01 FG02 FG03 FG04 FG05 FG06 FG07 \
    FG08 FG09 FG10 FG11 FG12 FG13 FG14 FG15)
  # Foreground f uses pair (f & 7) + 8 * bg and bold from 8 on. 0 on 0 would be pair 0,
  # the terminal's default pair made white on black, so FG00 is drawn on white.
  expect="FG00 30 47 0
FG01 31 40 0
FG02 32 40 0
FG03 33 40 0
FG04 34 40 0
FG05 35 40 0
FG06 36 40 0
FG07 37 40 0
FG08 37 40 1
FG09 31 40 1
FG10 32 40 1
FG11 33 40 1
FG12 34 40 1
FG13 35 40 1
FG14 36 40 1
FG15 37 40 1"
  [ "$cells" = "$expect" ] || { echo "$cells"; return 1; }
}

for wide in "" "-wide"; do
  echo "# mode: ${wide:-narrow}"
  start_demo 80 25 "TERM=screen LC_ALL=C.UTF-8" $wide draw
  wait_for_re "NEXTOM" 3
  check_once "16 foregrounds with their pairs and bold" colour_checks
  check_once "a line feed on the bottom line does not scroll" test "$(line 1 | cut -c1-3)" = "TOP"
  check_once "it goes back to the start of the bottom line" test "$(line 25 | cut -c1-6)" = "NEXTOM"
  check_once "the bottom-right cell is written without a scroll" test "$(line 25 | cut -c80)" = "Z"
  check_once "text over the right edge goes on at the next line" \
    test "$(line 20 | cut -c78-80)/$(line 21 | cut -c1)" = "abc/d"
  check_once "a control byte shows as ^A and a backspace stops at the left edge" \
    test "$(line 22 | cut -c1-3)" = "YAX"
  check_once "a control byte advances the column by 2" bash -c "tmux -u -L $SOCKET capture-pane -p -t demo | sed -n 22p | grep -q '\^A col=22'"
  check_once "the scroll-bar arrows are line-drawing glyphs" bash -c "tmux -u -L $SOCKET capture-pane -p -t demo | sed -n 1p | cut -c40- | grep -q '↑↓'"
  keys q
  wait_for_re "EXIT=0" 3

  start_demo 80 25 "TERM=screen LC_ALL=C.UTF-8" $wide region
  wait_for_re "row 10" 3
  before=$(screen_e)
  keys s; sleep 0.3; keys o; sleep 0.3
  check_once "the overdraw changes the region" bash -c "tmux -u -L $SOCKET capture-pane -p -t demo | sed -n 3p | grep -q '#####'"
  keys r; sleep 0.3
  after=$(screen_e)
  check_once "a region saved, overdrawn and restored looks as before (with colours)" \
    test "$(echo "$before" | head -10)" = "$(echo "$after" | head -10)"
  keys m
  check_once "a region moved above the window is refused" wait_for_re "move=0" 3
  keys q
  wait_for_re "EXIT=0" 3

  start_demo 80 25 "TERM=screen LC_ALL=C.UTF-8" $wide unsafe
  wait_for_re "copy=" 3
  check_once "escape sequences in text are shown, not obeyed" \
    test "$(line 2)" = "A^[[31mRED^[[0mB"
  check_once "no colour reached the terminal from the text" \
    bash -c "[ \"\$(tmux -u -L $SOCKET capture-pane -p -e -t demo | python3 $HERE/sgr_cells.py RED)\" = 'RED 37 40 0' ]"
  check_once "a C1 control byte is shown in printable form" test "$(line 3)" = "C~[32mGREEND"
  check_once "an OSC sequence is shown, its BEL only rings" test "$(line 4)" = "E^[]2;TITLEF"
  check_once "copyLine and displayLength use the printable forms" \
    test "$(line 5)" = "copy=^[[1mX^Iy len=9"
  if [ -n "$wide" ]; then
    check_once "8-bit text shows each byte as the character of that number" test "$(line 6)" = "café"
  fi
  keys q
done

finish
