# What the system sees of sector transfers on an image file: the scattered reads and writes
# of support_test_disk_image's ScatteredSectorsGoToTheirOffsets, run under strace, are one
# positioned read or write each, with no seek, size query or other call on the image between
# them.
set -u
PROGRAM="${QV_BINARY_DIR:?QV_BINARY_DIR must be set}/tests/support_test_disk_image"
command -v strace >/dev/null || { echo "SKIP: strace not installed"; exit 0; }
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM not built"; exit 1; }
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# The leak check cannot run under ptrace; the sanitizer trees run the case without strace too.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
if ! strace -f -o "$WORK/calls" "$PROGRAM" --gtest_filter='DiskImage.ScatteredSectorsGoToTheirOffsets' \
    >"$WORK/out" 2>&1; then
  cat "$WORK/out"; echo "FAIL: the test case failed under strace"; exit 1
fi
grep -q '^\[  PASSED  \] 1 test' "$WORK/out" || { cat "$WORK/out"; echo "FAIL: the case did not run"; exit 1; }

# The image's descriptor, from its open.
fd=$(grep -E 'open(at)?\(.*scatter\.img"' "$WORK/calls" | grep -v ENOENT | tail -n 1 | sed -E 's/.*= ([0-9]+).*/\1/')
[ -n "$fd" ] || { echo "FAIL: the image's open was not seen"; exit 1; }
awk '/"qv-calls-begin"/ {on = 1; next} /"qv-calls-end"/ {on = 0} on' "$WORK/calls" |
  sed -E 's/^[0-9]+ +//' | grep -E "^[a-z0-9_]+\($fd[,)]" | sed -E 's/\(.*//' | sort | uniq -c >"$WORK/counts"
cat "$WORK/counts"
reads=$(awk '$2 ~ /^pread/ {n += $1} END {print n + 0}' "$WORK/counts")
writes=$(awk '$2 ~ /^pwrite/ {n += $1} END {print n + 0}' "$WORK/counts")
others=$(awk '$2 !~ /^p(read|write)/ {n += $1} END {print n + 0}' "$WORK/counts")
status=0
[ "$reads" -eq 200 ] || { echo "FAIL: $reads positioned reads for 200 sector reads"; status=1; }
[ "$writes" -eq 200 ] || { echo "FAIL: $writes positioned writes for 200 sector writes"; status=1; }
[ "$others" -eq 0 ] || { echo "FAIL: $others other calls on the image between the transfers"; status=1; }
[ $status -eq 0 ] && echo "PASS: one positioned call per sector transfer"
exit $status
