#!/usr/bin/env bash
# The Windows half of the test suite: cross-builds quilview.exe and the portable test
# programs for x86_64 and i686 with mingw-w64 and runs them under wine, in a throw-away
# prefix inside the build folder (no z: drive onto the host root, d: on a scratch folder,
# e: on the build folder the programs run from), with one wineserver for the whole run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${QV_JOBS:-$(nproc)}
build=$root/build
export LC_ALL=C TZ=UTC WINEDEBUG=-all
export WINEPREFIX=$build/wine-prefix
start=$(date +%s)

for tool in x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix wine wineserver; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh"; exit 1; }
done

trap 'echo "test-windows.sh: failed at line $LINENO"' ERR

# A fresh prefix for every run, once an old server of it has gone.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
rm -rf "$WINEPREFIX" "$build/wine-scratch"
mkdir -p "$build/wine-scratch"
echo "== wine prefix"
wine wineboot -i >/dev/null 2>&1 || { echo "wineboot failed"; exit 1; }
wineserver -w 2>/dev/null || true
[ -d "$WINEPREFIX/drive_c/windows/syswow64" ] || { echo "the wine prefix has no 32-bit half (wine32 missing?)"; exit 1; }
rm -f "$WINEPREFIX/dosdevices/z:" "$WINEPREFIX"/dosdevices/*::
ln -sfn "$build/wine-scratch" "$WINEPREFIX/dosdevices/d:"
ln -sfn "$build" "$WINEPREFIX/dosdevices/e:"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT

# build ARCH: the cross build of one architecture.
build() {
  local arch=$1 dir=$build/win-$1
  echo "== Windows $arch build"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run.sh" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

# run_tests ARCH: its ctest run under wine and the import-table check.
run_tests() {
  local arch=$1 dir=$build/win-$1 status=0
  echo "== Windows $arch tests"
  (cd "$dir" && ctest --output-on-failure -j"$jobs") || status=1
  # What the program takes from kernel32 by name must not be in its import table.
  if "$arch-w64-mingw32-objdump" -p "$dir/quilview.exe" |
      grep -E "^\s+[0-9a-f]+\s+[0-9]+\s+(GetDiskFreeSpaceExA|FindFirstVolumeA|FindNextVolumeA|FindVolumeClose|GetVolumePathNamesForVolumeNameA)$" |
      { [ "$arch" = i686 ] && cat || grep GetDiskFreeSpaceExA; } | grep -q .; then
    echo "FAIL: $arch quilview.exe imports an entry point it must take by name"
    status=1
  fi
  return $status
}

# The two architectures build side by side, each into a log of its own. Their tests run one
# after the other: both use the same d: folder, whose images the tests write into.
status=0
pids=()
for arch in x86_64 i686; do
  build "$arch" >"$build/win-$arch.log" 2>&1 &
  pids+=($!)
done
built=(1 1)
for i in 0 1; do
  wait "${pids[$i]}" || { status=1; built[$i]=0; }
done
cat "$build/win-x86_64.log" "$build/win-i686.log"
arches=(x86_64 i686)
for i in 0 1; do
  [ "${built[$i]}" = 1 ] || continue
  run_tests "${arches[$i]}" || status=1
done

# The program itself in a console under tmux.
QV_WIN_BUILD=$build bash "$root/tests/windows/quilview_console.sh" || status=1
# Two programs on one image, and a crash in write mode.
QV_WIN_BUILD=$build bash "$root/tests/windows/quilview_image_access.sh" || status=1
# ext4's UTF-8 names copied out to the host's UTF-16 names and back in.
QV_WIN_BUILD=$build bash "$root/tests/windows/quilview_names.sh" || status=1

echo "Windows tests took $(( $(date +%s) - start )) s"
exit $status
