#!/usr/bin/env bash
# The whole test suite. Three trees are built and tested side by side, each running every
# test through ctest:
#   normal   x86-64, RelWithDebInfo
#   asan     x86-64, Debug, AddressSanitizer + UndefinedBehaviorSanitizer
#   i386     the 32-bit build (-m32), RelWithDebInfo, UndefinedBehaviorSanitizer
# and beside them the Windows part (scripts/test-windows.sh: quilview.exe and the portable
# test programs cross-built for x86_64 and i686, run under wine) and the short fuzz runs
# (x86-64, clang). Each part writes its own log in build/logs; the summaries follow once all
# are done, and the status is not 0 when any part failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
fuzz_seconds=${QV_FUZZ_SECONDS:-60}
logs="$root/build/logs"
export LC_ALL=C TZ=UTC
mkdir -p "$logs"

asan_env=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
ubsan_env=(UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)

# tree NAME [VAR=VALUE...] -- CMAKE-ARGS...: configures, builds and tests build/NAME with
# the environment given for its tests.
tree() {
  local name=$1 dir="$root/build/$1"
  shift
  local env=()
  while [ "$1" != "--" ]; do env+=("$1"); shift; done
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  # ctest's status is kept; its closing lines are what the summary prints.
  (cd "$dir" && env "${env[@]}" ctest --output-on-failure -j"$jobs")
}

fuzz() {
  local dir="$root/build/fuzz"
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQV_FUZZ=ON -DQV_TESTS=OFF -DQV_BENCH=OFF >/dev/null
  cmake --build "$dir" -j"$jobs"
  echo "fuzz runs (${fuzz_seconds}s each)"
  local pids=() names=() src name corpus status=0 i
  for src in "$root"/fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    corpus="$dir/corpus/$name"
    rm -rf "$corpus"; mkdir -p "$corpus"
    # The kept corpus (minimised, with every input that once found a fault), then fresh seeds.
    if [ -f "$root/fuzz/corpus/$name.tar.xz" ]; then tar -C "$corpus" -xJf "$root/fuzz/corpus/$name.tar.xz"; fi
    if [ -x "$root/fuzz/$name.seeds.sh" ]; then "$root/fuzz/$name.seeds.sh" "$corpus"; fi
    ( cd "$dir" && "./fuzz/$name" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
        -artifact_prefix="$dir/$name-" "$corpus" >"$dir/$name.log" 2>&1 ) &
    pids+=($!); names+=("$name")
  done
  for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
      echo "fuzz target ${names[$i]}: clean"
    else
      echo "fuzz target ${names[$i]} failed:"; tail -n 60 "$dir/${names[$i]}.log"; status=1
    fi
  done
  [ $status -eq 0 ] && echo "fuzz runs clean"
  return $status
}

parts=(normal asan i386)
start=$(date +%s)
echo "== building and testing side by side: ${parts[*]}, windows and the fuzz runs (logs in $logs)"
# The trees, the Windows prefix and the test images take about 8 GiB at their peak.
echo "free disk at the start: $(df -Pm "$root" | awk 'NR == 2 {print $4}') MiB"
tree normal -- -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$logs/normal.log" 2>&1 &
pid_normal=$!
tree asan "${asan_env[@]}" -- -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_BENCH=OFF \
  >"$logs/asan.log" 2>&1 &
pid_asan=$!
tree i386 "${ubsan_env[@]}" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake" -DQV_SANITIZE_UNDEFINED=ON -DQV_BENCH=OFF \
  >"$logs/i386.log" 2>&1 &
pid_i386=$!
bash "$root/scripts/test-windows.sh" >"$logs/windows.log" 2>&1 &
pid_windows=$!
parts+=(windows)
pid_fuzz=""
if ls "$root"/fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  fuzz >"$logs/fuzz.log" 2>&1 &
  pid_fuzz=$!
  parts+=(fuzz)
fi

failed=()
for part in "${parts[@]}"; do
  pid_var="pid_$part"
  status=0
  wait "${!pid_var}" || status=$?
  echo
  if [ "$part" = fuzz ]; then
    echo "== fuzz runs: $([ $status -eq 0 ] && echo clean || echo FAILED)"
    grep -v '^\[[0-9]*/[0-9]*\] ' "$logs/fuzz.log" | grep -v '^fuzz target .*: clean$' || true
  elif [ "$part" = windows ] && [ $status -eq 0 ]; then
    echo "== windows part: passed"
    grep -E '^== Windows|tests passed|^Total Test time|console checks|^Windows tests took' \
      "$logs/windows.log" || true
  elif [ $status -eq 0 ]; then
    echo "== $part tree: passed"
    sed -n '/tests passed/,$p' "$logs/$part.log"
  else
    echo "== $part $([ "$part" = windows ] && echo part || echo tree): FAILED (status $status)," \
      "its log without the build progress lines:"
    grep -v '^\[[0-9]*/[0-9]*\] ' "$logs/$part.log" || true
  fi
  [ $status -eq 0 ] || failed+=("$part")
done

echo
echo "== whole suite: $(( $(date +%s) - start )) s, free disk at the end: $(df -Pm "$root" | awk 'NR == 2 {print $4}') MiB"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all trees, the Windows part and the fuzz runs passed"
