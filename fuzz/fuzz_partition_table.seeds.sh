#!/bin/sh
# Seeds of the partition-table fuzz target: tables made by sfdisk and sgdisk, damaged
# copies of them and a few crafted hostile ones, each written as a sparse disk (see
# fuzz_partition_table.cpp for the layout).
set -eu
out=${1:?usage: $0 DIR}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mb=4  # image size in MiB
img() { rm -f "$work/$1"; truncate -s ${mb}M "$work/$1"; }

img mbr-logicals.img
printf 'label: dos\nstart=64,size=1000,type=83\nstart=2048,size=4000,type=5\nstart=2100,size=500,type=83\nstart=3000,size=500,type=b\n' | sfdisk -q "$work/mbr-logicals.img"
img mbr-order.img
printf 'label: dos\nstart=5000,size=1000,type=83\nstart=64,size=1000,type=7\nstart=2000,size=100,type=c\n' | sfdisk -q "$work/mbr-order.img"
img gpt.img
sgdisk -n 1:2048:+512K -t 1:ef00 -n 2:0:+1M -t 2:0700 -n 3:0:0 "$work/gpt.img" >/dev/null
img gpt-small.img
sgdisk -a 1 -n 1:40:+100K "$work/gpt-small.img" >/dev/null
# Tables of 4096-byte sectors (their seeds are larger than the default input limit, which
# lets the fuzzer grow inputs of that kind).
img gpt4k.img4k
printf 'g\nn\n1\n6\n100\nn\n2\n101\n200\nw\n' | fdisk -b 4096 "$work/gpt4k.img4k" >/dev/null 2>&1
img mbr4k.img4k
printf 'o\nn\np\n1\n6\n100\nn\ne\n2\n101\n900\nn\nl\n120\n300\nw\n' | fdisk -b 4096 "$work/mbr4k.img4k" >/dev/null 2>&1

python3 - "$work" "$out" "$mb" <<'PY'
import os, struct, sys, zlib
work, out, mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
sectors = mb * 1024 * 1024 // 512

def sparse(image_bytes, flags=0, claimed=None, medium=None):
    size = 4096 if flags & 2 else 512
    n = len(image_bytes) // size
    head = struct.pack('<QQB', claimed or n, medium or n, flags)
    body = b''
    for s in range(n):
        chunk = image_bytes[s * size:(s + 1) * size]
        if chunk.strip(b'\0'):
            body += struct.pack('<Q', s) + chunk
    return head + body

def save(name, data):
    with open(os.path.join(out, name), 'wb') as f:
        f.write(data)

def entry(type_, first, count):
    return struct.pack('<BBHBBHII', 0, 0, 0, type_, 0, 0, first, count)

def record(*entries):
    s = bytearray(512)
    for i, e in enumerate(entries):
        s[446 + 16 * i:446 + 16 * (i + 1)] = e
    s[510:512] = b'\x55\xaa'
    return bytes(s)

def crafted(records, claimed=sectors, flags=0):
    data = struct.pack('<QQB', claimed, claimed, flags)
    for sector, content in records:
        data += struct.pack('<Q', sector) + content
    return data

images = {}
for name in os.listdir(work):
    with open(os.path.join(work, name), 'rb') as f:
        images[name] = f.read()
    wide = 2 if name.endswith('.img4k') else 0
    count = len(images[name]) // (4096 if wide else 512)
    save(name + '.seed', sparse(images[name], wide))
    save(name + '.resize.seed', sparse(images[name], wide | 1, claimed=count - 100))

# One damaged byte in each GPT structure.
gpt = images['gpt.img']
for label, offset in [('primary-crc', 512 + 16), ('backup-header', (sectors - 1) * 512 + 40),
                      ('backup-array', (sectors - 33) * 512 + 20)]:
    b = bytearray(gpt)
    b[offset] ^= 0x5a
    save('gpt-' + label + '.seed', sparse(bytes(b)))

# A GPT that announces 0x7FFFFFFF entries with a right header CRC.
b = bytearray(gpt)
b[512 + 80:512 + 84] = struct.pack('<I', 0x7FFFFFFF)
b[512 + 16:512 + 20] = b'\0\0\0\0'
size = struct.unpack('<I', b[512 + 12:512 + 16])[0]
b[512 + 16:512 + 20] = struct.pack('<I', zlib.crc32(bytes(b[512:512 + size])))
save('gpt-huge-count.seed', sparse(bytes(b)))

# Chains that come back to a record already read.
save('ebr-self.seed', crafted([(0, record(entry(5, 2048, 2000))),
                               (2048, record(entry(0x83, 63, 100), entry(5, 0, 2000)))]))
save('ebr-cycle.seed', crafted([(0, record(entry(0xf, 2048, 4000))),
                                (2048, record(entry(0x83, 63, 100), entry(5, 1000, 500))),
                                (3048, record(entry(0x83, 63, 100), entry(5, 0, 500)))]))
save('ebr-two-extended.seed', crafted([(0, record(entry(5, 2048, 2000), entry(0x85, 5000, 2000))),
                                       (2048, record(entry(0x83, 63, 100))),
                                       (5000, record(entry(0x83, 63, 100)))], flags=4))
PY
