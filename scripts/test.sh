#!/usr/bin/env bash
# The whole test suite: a normal build and an AddressSanitizer + UndefinedBehaviorSanitizer
# build, each running every test through ctest, then the short fuzz runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
fuzz_seconds=${QV_FUZZ_SECONDS:-20}
export LC_ALL=C TZ=UTC

echo "== normal build"
cmake -S "$root" -B "$root/build/normal" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/normal" -j"$jobs"
(cd "$root/build/normal" && ctest --output-on-failure -j"$jobs")

echo "== sanitizer build"
cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_BENCH=OFF >/dev/null
cmake --build "$root/build/asan" -j"$jobs"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$root/build/asan" && ctest --output-on-failure -j"$jobs")
unset ASAN_OPTIONS UBSAN_OPTIONS

if ls "$root"/fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  echo "== fuzz runs (${fuzz_seconds}s each)"
  CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQV_FUZZ=ON -DQV_TESTS=OFF -DQV_BENCH=OFF >/dev/null
  cmake --build "$root/build/fuzz" -j"$jobs"
  pids=()
  for src in "$root"/fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    corpus="$root/build/fuzz/corpus/$name"
    rm -rf "$corpus"; mkdir -p "$corpus"
    if [ -x "$root/fuzz/$name.seeds.sh" ]; then "$root/fuzz/$name.seeds.sh" "$corpus"; fi
    ( cd "$root/build/fuzz" && "./fuzz/$name" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
        -artifact_prefix="$root/build/fuzz/$name-" "$corpus" >"$root/build/fuzz/$name.log" 2>&1 \
      || { echo "fuzz target $name failed:"; tail -n 60 "$root/build/fuzz/$name.log"; exit 1; } ) &
    pids+=($!)
  done
  status=0
  for p in "${pids[@]}"; do wait "$p" || status=1; done
  [ $status -eq 0 ] || exit 1
  echo "fuzz runs clean"
fi
