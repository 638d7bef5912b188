#!/usr/bin/env bash
# Builds the quilview program alone (not the tests and benchmarks) into build/normal, or the
# folder given as first argument.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build/normal}
shift || true
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target quilview
