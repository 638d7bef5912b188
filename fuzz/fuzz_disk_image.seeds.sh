#!/usr/bin/env bash
# Seeds of fuzz_disk_image: heads of a FAT floppy, an ext2 floppy, a partitioned disk and a
# bare signature sector, behind the u32 sector count of the whole file.
set -euo pipefail
out=${1:?usage: fuzz_disk_image.seeds.sh DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x00"; }
seed() {  # name, sectors, image, head bytes
  { count "$2"; head -c "$4" "$3"; } > "$out/$1"
}
mkfs.fat -C "$work/fat.img" 1440 >/dev/null
seed fat 2880 "$work/fat.img" 16384
mke2fs -q -F "$work/ext2.img" 1440 >/dev/null 2>&1
seed ext2 2880 "$work/ext2.img" 8192
truncate -s 10M "$work/disk.img"
printf 'label: dos\n2048,4096,83\n6144,,5\n8192,2048,c\n' | sfdisk -q "$work/disk.img" >/dev/null
seed disk 20480 "$work/disk.img" 8704
truncate -s 512 "$work/sig.img"
printf '\125\252' | dd of="$work/sig.img" bs=1 seek=510 conv=notrunc status=none
seed signature 2880 "$work/sig.img" 512
