// Index entries and index records of NTFS directories. An entry holds a copy of the file's
// $FILE_NAME as its key; an index record ("INDX") is one node of $INDEX_ALLOCATION,
// protected by an update sequence like MFT records. A record that the index bitmap marks
// free is kept as raw bytes and written back unchanged.
#ifndef QV_FS_NTFS_NTFS_INDEX_H
#define QV_FS_NTFS_NTFS_INDEX_H

#include "foundation/arrays.h"
#include "foundation/types.h"
#include "support/io_driver.h"

class NTFS_Driver;

enum : u8 { NTFS_INDEX_SUBNODE = 0x01, NTFS_INDEX_LAST = 0x02 };
enum : u8 { NTFS_NAMESPACE_POSIX = 0, NTFS_NAMESPACE_WIN32 = 1, NTFS_NAMESPACE_DOS = 2,
            NTFS_NAMESPACE_WIN32_DOS = 3 };
enum : u32 { NTFS_FILE_ATTRIBUTE_DIRECTORY = 0x10000000u };

class NTFS_EntreeIndex {
 public:
  NTFS_EntreeIndex(const u8* bytes, u32 length, NTFS_Driver* driver);
  ~NTFS_EntreeIndex();

  u32 length() const;
  u64 mftNumber() const;
  void copyTo(u8* out) const;
  // The entry holds a whole key: a name inside the entry.
  bool hasKey() const;
  bool isLast() const;
  // New heap string of the key's name (separators escaped), null for an empty name.
  char* name() const;
  u8 nameSpace() const;
  u64 dataSize() const;
  bool isDirectory() const;
  void sizes(u64* dataSize, u64* allocatedSize) const;
  void setSizes(u64 dataSize, u64 allocatedSize);
  u32 fileAttributes() const;
  void setDosAttributes(u32 value);
  void clearSparseCompressed();
  void touch(u64 ntfsTime);
  // New directory entry, or null for an entry without a key.
  IO_DirEntry* toDirEntry() const;

  const u8* bytes() const { return entry; }

  NTFS_EntreeIndex(const NTFS_EntreeIndex&) = delete;
  NTFS_EntreeIndex& operator=(const NTFS_EntreeIndex&) = delete;

 private:
  u8* copy;    // owned
  u8* entry;   // the same bytes
  u32 bytesHeld;
  NTFS_Driver* driver;
};

// Reads the entries of one node from `bytes` (left bytes) up to the last entry; false with
// 0x40018 on a malformed entry.
bool ntfsReadIndexEntries(const u8* bytes, u64 left, DeleteArray<NTFS_EntreeIndex>& into,
                          NTFS_Driver* driver);

class NTFS_IndexRecord {
 public:
  // Parsed when `inUse`, else kept as raw bytes; *failed on a malformed record.
  NTFS_IndexRecord(const u8* bytes, u32 size, bool inUse, NTFS_Driver* driver, bool* failed);
  ~NTFS_IndexRecord();

  u32 usedSize() const;
  u32 capacity() const;
  bool encode(u8* out);

  const DeleteArray<NTFS_EntreeIndex>& getEntries() const { return entries; }
  bool isParsed() const { return parsed != 0; }

  NTFS_IndexRecord(const NTFS_IndexRecord&) = delete;
  NTFS_IndexRecord& operator=(const NTFS_IndexRecord&) = delete;

 private:
  u8* raw;     // owned, size bytes, update sequence undone when parsed
  u8* header;
  DeleteArray<NTFS_EntreeIndex> entries;
  NTFS_Driver* driver;
  u32 size;
  u8 parsed;
};

u32 ntfsIndexRecordsCapacity(const DeleteArray<NTFS_IndexRecord>& list);
bool ntfsEncodeIndexRecords(DeleteArray<NTFS_IndexRecord>& list, u8* out);

#endif
