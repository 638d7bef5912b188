#!/usr/bin/env bash
# Makes the images the Windows test program opens from D: (the scratch folder, $1/images):
# a FAT volume by mkfs.fat and mtools, an ext2 volume by mke2fs -d, an NTFS volume by mkntfs
# and ntfscp, and beside each the listing of its root by the tools (mdir, debugfs, ntfsls).
set -euo pipefail
dir=$1/images
rm -rf "$dir"
mkdir -p "$dir/src/root/sub"
cd "$dir"
printf 'hello from mtools\n' >src/hello.txt
printf 'ext2 content\n' >src/root/file.txt
printf 'inner\n' >src/root/sub/inner.txt

mkfs.fat -C fat.img 2048 >/dev/null
mcopy -i fat.img src/hello.txt ::HELLO.TXT
mmd -i fat.img ::SUB
mcopy -i fat.img src/root/sub/inner.txt "::SUB/Long Name File.txt"
mdir -i fat.img -b :: | sed 's|^::/||; s|/$||' | sort >fat.list

mke2fs -q -F -t ext2 -b 1024 -d src/root ext.img 2048 >/dev/null
debugfs -R "ls -p /" ext.img 2>/dev/null | awk -F/ 'NF > 5 && $6 != "." && $6 != ".." { print $6 }' | sort >ext.list

dd if=/dev/zero of=ntfs.img bs=1M count=8 status=none
mkntfs -q -F -f ntfs.img >/dev/null 2>&1
ntfscp -q ntfs.img src/hello.txt hello.txt
ntfsls ntfs.img | sort >ntfs.list
for f in fat ext ntfs; do [ -s $f.list ] || { echo "no listing of $f.img"; exit 1; }; done
