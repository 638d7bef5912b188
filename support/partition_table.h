// The partition-table reader: the MBR with its chain of extended boot records, and the GPT
// with both headers and both entry arrays checked against each other and their CRC-32. It
// only reads. Every count, offset and length of a table is bounded before it is used, so a
// damaged or crafted table gives an invalid result, never a hang or an oversized allocation.
#ifndef QV_SUPPORT_PARTITION_TABLE_H
#define QV_SUPPORT_PARTITION_TABLE_H

#include "foundation/arrays.h"
#include "foundation/types.h"
#include "support/disque.h"

// No table lists more partitions than this, primary and logical together.
#define MAX_TABLE_PARTITIONS 255
// The most extended boot records one table may chain, all chains together. A sane chain
// has one record per logical partition; the bound only stops a crafted chain of links
// that never repeats a sector but runs across the whole disk.
#define MAX_EXTENDED_RECORDS (4 * MAX_TABLE_PARTITIONS)
// The largest GPT entry array the reader takes (far above what any partitioning tool
// writes); a larger one makes the table invalid.
#define MAX_GPT_ARRAY_BYTES (16u * 1024 * 1024)
// The largest number of sectors recorded as used by one GPT (its headers and arrays).
#define MAX_GPT_USED_SECTORS (1u << 20)

// On-disk layouts.
#define MBR_SIGNATURE 0xAA55
#define MBR_ENTRIES_OFFSET 446
#define MBR_SIGNATURE_OFFSET 510
#define GPT_HEADER_MIN_SIZE 92
#define GPT_ENTRY_SIZE 128

// One MBR or EBR entry as stored.
struct T_MbrEntry {
  u8 bootFlag;
  u8 startHead;
  u16 startSectorCylinder;
  u8 type;
  u8 endHead;
  u16 endSectorCylinder;
  u32 firstSector;
  u32 sectorCount;
};
// Entry i (0..3) of a 512-byte (or larger) MBR sector.
void decodeMbrEntry(const u8* sector, u32 i, T_MbrEntry* entry);
bool hasMbrSignature(const u8* sector);

// A GPT header as stored.
struct T_GptHeader {
  u8 signature[8];
  u32 revision;
  u32 headerSize;
  u32 headerCrc;
  u32 reserved;
  u64 ownLba;
  u64 alternateLba;
  u64 firstUsableLba;
  u64 lastUsableLba;
  u8 diskGuid[16];
  u64 entryArrayLba;
  u32 entryCount;
  u32 entrySize;
  u32 entryArrayCrc;
};
void decodeGptHeader(const u8* sector, T_GptHeader* header);

// The checks of a GPT header at expectedLba; a backup header is checked against the
// primary one. `sector` holds the header's whole sector (sectorSize bytes).
bool isValidGptHeader(const u8* sector, u16 sectorSize, u64 expectedLba,
                      const T_GptHeader* primary);

// zlib's CRC-32 of the bytes, seeded with the CRC of nothing.
u32 gptCrc32(const u8* bytes, size_t n);

BasicArray<Disque::T_PartitionMapping> readMbrPartitions(Disque& disk, bool* hasMbr, bool* valid,
                                                         BasicArray<u64>* usedSectors);
BasicArray<Disque::T_PartitionMapping> readGptPartitions(Disque& disk, bool* valid,
                                                         BasicArray<u64>* usedSectors,
                                                         bool allowResize);

// New heap text: the name of a GPT partition type, "Unknown" when it is not in the table,
// an empty text for the basic-data type (the filesystem on it then names it).
char* gptTypeName(const u8* typeGuid);
// New heap text of 36 characters.
char* guidText(const u8* guid);
// The u32 at byte 440 of sector 0, when sector 0 reads and carries the signature.
bool diskSignature(Disque& disk, u32* signature);
// The disk GUID of a valid primary GPT header; zeros and false otherwise.
bool diskGuid(Disque& disk, u8* guid);

#endif
