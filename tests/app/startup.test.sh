#!/usr/bin/env bash
# The program starts up every subsystem that exists and leaves cleanly, with standard input
# closed (nothing may wait for Return) and in a terminal-less environment.
set -u
bin="$QV_BINARY_DIR/quilview"
out=$(timeout 20 "$bin" </dev/null 2>&1)
status=$?
if [ $status -ne 0 ]; then
  echo "FAIL: exit status $status"; echo "$out"; exit 1
fi
if [ "$out" != "Quillmap" ]; then
  echo "FAIL: unexpected output:"; echo "$out"; exit 1
fi
echo "ok: start-up and exit"
