#!/usr/bin/env bash
# The benchmark programs of bench/ built for x86-64 and for i386 (-m32), each run once in
# both builds; their ratio lines are printed side by side. Not part of the test suite.
#   bash scripts/bench32.sh [bench_name...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
export LC_ALL=C TZ=UTC

cmake -S "$root" -B "$root/build/bench64" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TESTS=OFF >/dev/null
cmake -S "$root" -B "$root/build/bench32" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TESTS=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/i386.cmake" >/dev/null
cmake --build "$root/build/bench64" -j"$jobs" >/dev/null
cmake --build "$root/build/bench32" -j"$jobs" >/dev/null

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for src in "$root"/bench/bench_*.cpp; do names+=("$(basename "$src" .cpp)"); done
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in "${names[@]}"; do
  echo "== $name"
  for build in bench64 bench32; do
    dir="$work/$build-$name"
    mkdir -p "$dir"
    # The sector engine's benchmark makes its image under TMPDIR; the others take a folder.
    args=("$dir")
    [ "$name" = bench_sector_engine ] && args=()
    if TMPDIR="$dir" "$root/build/$build/bench/$name" "${args[@]}" >"$work/$build-$name.log" 2>&1; then :; else
      echo "  $build: failed"; tail -n 5 "$work/$build-$name.log" | sed 's/^/    /'
    fi
    rm -rf "$dir"
  done
  for build in bench64 bench32; do
    label=$([ $build = bench64 ] && echo "x86-64" || echo "i386  ")
    grep -i "ratio" "$work/$build-$name.log" | sed "s/^/  $label  /" || echo "  $label  (no ratio line)"
  done
done
