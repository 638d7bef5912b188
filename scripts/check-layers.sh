#!/usr/bin/env bash
# Fails when a source includes a header of a higher layer. The layers, lowest first; a
# folder's subfolders (fs/fat, platform/linux) belong to its layer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
layers=(foundation interfaces platform support hosts fs ui views structviews app)
rank() {
  local i
  for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}
status=0
for layer in "${layers[@]}"; do
  [ -d "$layer" ] || continue
  mine=$(rank "$layer")
  while IFS=: read -r file _ header; do
    top=${header%%/*}
    theirs=$(rank "$top")
    if [ "$theirs" -gt "$mine" ]; then
      echo "$file includes $header: $top is above $layer"
      status=1
    fi
  done < <(grep -rnoE --include='*.cpp' --include='*.h' '^\s*#\s*include\s+"[^"]+"' "$layer" |
           sed -E 's/:[0-9]+:\s*#\s*include\s+"([^"]+)"/:x:\1/')
done
[ $status -eq 0 ] && echo "no include goes upward"
exit $status
