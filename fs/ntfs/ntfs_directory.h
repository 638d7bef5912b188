// An open NTFS directory: the $I30 index of a directory record, its root inside the record
// and, for a large directory, the index records of $INDEX_ALLOCATION that its $BITMAP marks
// in use. Every keyed entry of every node is gathered into one list sorted by MFT number
// (the sub-node structure is not followed), through which the framework lists the
// directory, finds names without regard to case, hides DOS aliases and sets attributes.
// Entries are updated in place only; none is ever added or removed.
#ifndef QV_FS_NTFS_NTFS_DIRECTORY_H
#define QV_FS_NTFS_NTFS_DIRECTORY_H

#include "foundation/arrays.h"
#include "foundation/types.h"
#include "fs/ntfs/ntfs_index.h"
#include "support/bitmap.h"
#include "support/driver.h"

class NTFS_Driver;
class NTFS_MFT;

class NTFS_Repertoire : public Repertoire_Driver {
 public:
  // The factory: null with the driver's error when the record is no directory or its index
  // is damaged.
  static NTFS_Repertoire* open(u64 mftNumber, NTFS_Driver* driver);
  ~NTFS_Repertoire() override;

  // --- IO_Dir and Repertoire_Driver slots ---
  IO_DirEntry* findEntry(const char* name) override;
  char* getShortName(IO_DirEntry* entry) override;
  u64 entryCount() override;
  IO_DirEntry* entryAt(u64& position) override;
  bool isEmpty() override { return entries.getCount() == 0; }
  bool isShortAliasEntry(u64 position) override;
  bool setEntryAttributes(const char* name, const T_FileAttributes& attributes) override;
  bool flush() override;

  bool updateChildEntries(u64 childMft, bool dataChanged, u64 dataSize, u64 allocatedSize,
                          bool dosChanged, u32 dosAttributes, bool compressionChanged,
                          u64 ntfsTime);
  bool setChildDosAttributes(const T_FileAttributes& attributes);
  size_t findByMft(u64 mftNumber) const;
  static void insertSorted(NTFS_EntreeIndex* entry, BasicArray<NTFS_EntreeIndex*>& list);
  IO_DirEntry* dotEntry(bool dot);
  bool rebuildIndexRoot();

  NTFS_MFT* getRecord() const { return record; }
  const BasicArray<NTFS_EntreeIndex*>& getEntries() const { return entries; }
  bool isModified() const { return modified != 0; }

 protected:
  // Takes the record; *failed when the root is malformed.
  NTFS_Repertoire(u64 mftNumber, NTFS_Driver* driver, NTFS_MFT* record, const u8* root,
                  u64 rootBytes, bool* failed);
  // The index records written back by the non-resident form.
  virtual bool flushIndexRecords() { return true; }
  NTFS_Driver* ntfsDriver() const;

  NTFS_MFT* record;  // owned
  DeleteArray<NTFS_EntreeIndex> rootEntries;
  BasicArray<NTFS_EntreeIndex*> entries;
  u8 modified;
};

class NTFS_RepertoireResident : public NTFS_Repertoire {
 public:
  NTFS_RepertoireResident(u64 mftNumber, NTFS_Driver* driver, NTFS_MFT* record, const u8* root,
                          u64 rootBytes, bool* failed)
      : NTFS_Repertoire(mftNumber, driver, record, root, rootBytes, failed) {}
};

class NTFS_RepertoireNonResident : public NTFS_Repertoire {
 public:
  NTFS_RepertoireNonResident(u64 mftNumber, NTFS_Driver* driver, NTFS_MFT* record,
                             const u8* root, u64 rootBytes, u32 indexRecordSize, bool* failed);
  ~NTFS_RepertoireNonResident() override;

  const DeleteArray<NTFS_IndexRecord>& getIndexRecords() const { return indexRecords; }

 protected:
  bool flushIndexRecords() override;

 private:
  bool loadIndexRecords(const u8* allocation, u64 bytes, u32 recordSize, const BitMap& inUse);

  DeleteArray<NTFS_IndexRecord> indexRecords;
};

#endif
