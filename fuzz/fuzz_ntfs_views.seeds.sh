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
# Records seen with no record size (geometry byte 0x04), protected by a one-word update
# sequence, whose attributes offset points past their bytes: 72 bytes and offset 0x50,
# 1024 bytes and offsets 0x800 and 0xFFFF.
record() {  # size, attributes offset (two bytes, as printf escapes)
  local size=$1 lo=$2 hi=$3
  printf '\x04FILE\x30\x00\x01\x00'
  head -c 12 /dev/zero
  printf "\\x$lo\\x$hi\\x00\\x00"
  printf "\\x$(printf %02x $((size & 255)))\\x$(printf %02x $((size >> 8)))\\x00\\x00"
  printf "\\x$(printf %02x $((size & 255)))\\x$(printf %02x $((size >> 8)))\\x00\\x00"
  head -c $((size - 32)) /dev/zero
}
record 72 50 00 > "$out/attributes-past-72"
record 1024 00 08 > "$out/attributes-past-1024"
record 1024 ff ff > "$out/attributes-past-ffff"
