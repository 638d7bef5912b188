#!/usr/bin/env bash
# Seeds of fuzz_ntfs_views: the first MFT records and the root's index record of a small
# volume made by mkntfs and filled by ntfscp, each after its geometry byte (1024-byte
# records, 4096-byte index records, 4096-byte clusters).
set -euo pipefail
out=${1:?usage: fuzz_ntfs_views.seeds.sh DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
img="$work/v.img"
truncate -s 8M "$img"
mkntfs -F -f -Q -q -c 4096 "$img" >/dev/null 2>&1
for i in $(seq 1 40); do echo "$i" > "$work/f"; ntfscp -f "$img" "$work/f" "/entry number $i.txt" >/dev/null; done
# geometry byte: record 512<<1, index 512<<3, cluster 512<<3
geo='\xd9'
mft=$(( $(od -An -tu8 -j48 -N8 "$img") * 4096 ))
for r in 0 5 9; do
  { printf "$geo"; dd if="$img" bs=1024 skip=$(( mft / 1024 + r )) count=4 2>/dev/null; } > "$out/mft$r"
done
lcn=$(ntfsinfo -f -v -i 5 "$img" 2>/dev/null | awk '/\$INDEX_ALLOCATION/{f=1} f&&/^\t\t\t0x/{print $2; exit}' || true)
if [ -n "$lcn" ]; then
  { printf "$geo"; dd if="$img" bs=4096 skip=$((lcn)) count=1 2>/dev/null; } > "$out/indx"
fi
