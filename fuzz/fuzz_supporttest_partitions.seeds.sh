#!/bin/sh
# Seeds of the partition-table test's fuzz target: the seeds of the partition-table reader
# (the same input layout), the same disks addressed by CHS, and a few crafted ones: a GPT
# whose headers agree on 2^24 entries, an empty MBR, sectors of 256 bytes.
set -eu
out=${1:?usage: $0 DIR}
here=$(cd "$(dirname "$0")" && pwd)
sh "$here/fuzz_partition_table.seeds.sh" "$out"

python3 - "$out" <<'PY'
import os, struct, sys, zlib
out = sys.argv[1]

def save(name, data):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)

# The reader's MBR seeds again, with CHS addressing (flag bit 2).
for name in sorted(os.listdir(out)):
    if name.startswith('mbr-') and not name.endswith('.chs.seed'):
        with open(os.path.join(out, name), 'rb') as f:
            data = bytearray(f.read())
        data[16] = (data[16] & 2) | 4
        save(name + '.chs.seed', bytes(data))

def sparse(claimed, records, flags=0, medium=None):
    data = struct.pack('<QQB', claimed, medium or claimed, flags)
    for sector, content in records:
        data += struct.pack('<Q', sector) + content
    return data

def mbr(*entries):
    s = bytearray(512)
    for i, (type_, first, count) in enumerate(entries):
        s[446 + 16 * i:446 + 16 * (i + 1)] = struct.pack('<BBHBBHII', 0, 0, 0, type_, 0, 0, first, count)
    s[510:512] = b'\x55\xaa'
    return bytes(s)

def header(own, other, first, last, entries, count, entries_crc=0):
    h = bytearray(512)
    h[0:8] = b'EFI PART'
    struct.pack_into('<IIIIQQQQ', h, 8, 0x10000, 92, 0, 0, own, other, first, last)
    h[56:72] = bytes(range(0x30, 0x40))
    struct.pack_into('<QIII', h, 72, entries, count, 128, entries_crc)
    struct.pack_into('<I', h, 16, zlib.crc32(bytes(h[:92])))
    return bytes(h)

# Headers that pass every check for an array of 2^24 entries (2 GiB).
arr = 1 << 22
first = 2 + arr
backup = first + 1 + arr
save('gpt-2e24-entries.seed', sparse(backup + 1, [
    (0, mbr((0xEE, 1, 0xFFFFFFFF))),
    (1, header(1, backup, first, first, 2, 1 << 24)),
    (backup, header(backup, 1, first, first, first + 1, 1 << 24))]))
# A small GPT whose backup lies past the medium: the disk cannot grow to it.
save('gpt-backup-past-medium.seed', sparse(100, [
    (0, mbr((0xEE, 1, 99))),
    (1, header(1, 4000, 34, 60, 2, 128, zlib.crc32(bytes(128 * 128))))], medium=100))
save('mbr-empty.seed', sparse(2048, [(0, mbr())]))
save('sector-256.seed', sparse(4096, [(0, bytes(256))], flags=8))
PY
