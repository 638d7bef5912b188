// FAT directories: an open directory holds every parsed entry of one FAT directory in memory
// and changes the disk and that picture together.  FAT_RepertoireSecteur is the fixed root
// of FAT12 and FAT16 (consecutive sectors after the FATs), FAT_RepertoireBloc a directory in
// a cluster chain (every subdirectory, and the FAT32 root).  A file with a long name is
// listed twice: its long-name entry, then its short alias.
#ifndef QV_FS_FAT_FAT_DIRECTORY_H
#define QV_FS_FAT_FAT_DIRECTORY_H

#include "foundation/arrays.h"
#include "foundation/types.h"
#include "fs/fat/fat_longname.h"
#include "support/blocklist.h"
#include "support/driver.h"
#include "support/io_driver.h"

class FAT_Driver;
class FAT_NameIndex;

class FAT_DirEntry : public IO_DirEntry {
 public:
  FAT_DirEntry(u64 firstCluster, u64 size, u64 time, u32 type, const T_FileAttributes& attributes,
               const char* name, bool longNameFlag);
  FAT_DirEntry(const FAT_DirEntry& other);
  IO_DirEntry* clone() const override;
  u64 getId() const override { return entryId; }

  u64 entryId;     // directory id x 2^32 + slot of the short entry (".." : parent x 2^32)
  u64 sector;      // sector of the short entry
  u32 offset;      // byte offset of the short entry in that sector
  u64 firstSlot;   // first long-name slot of a long entry, the short slot of a short one
  u64 shortSlot;   // slot of the short entry, for both entries of a pair
  u8 longEntry;    // this is the long-name entry of a pair
  u8 dosAttributes;

  u64 firstCluster() const { return id; }
};

class FAT_Repertoire : public Repertoire_Driver {
 public:
  ~FAT_Repertoire() override;

  // IO_Dir / Repertoire_Driver
  IO_DirEntry* findEntry(const char* name) override;
  char* getShortName(IO_DirEntry* entry) override;
  u64 entryCount() override { return entries.getCount(); }
  IO_DirEntry* entryAt(u64& position) override;
  bool isEmpty() override;
  IO_File* createFile(const char* name, u32 fileType, u64& entryId, const char* shortName) override;
  bool createDir(const char* name, const char* shortName) override;
  bool removeEntry(u64 entryId) override;
  bool isShortAliasEntry(u64 position) override;
  bool setEntryAttributes(const char* name, const T_FileAttributes& attributes) override;

  // Slots of the directory: the first slot index of n new slots after the last entry (0 on
  // failure) and whether an end marker must follow them; where given slots lie on disk.
  virtual u64 reserveEntries(u32 slotCount, bool& endMarker) = 0;
  virtual bool entryLocations(u64 firstSlot, u32 count, u64* sectors, u32* offsets) = 0;
  // Some of the `count` sectors from `first` on hold slots of the directory.
  virtual bool holdsSectors(u64 first, u64 count) const = 0;

  // Used by the driver core.
  bool updateEntry(u64 slotIndex, u32 firstCluster, u64 size);
  const char* volumeLabelText() const { return labelText; }
  bool findShortEntryOfCluster(u32 cluster, size_t* position);
  const FAT_DirEntry* entryIn(size_t position) const {
    return position < entries.getCount() ? entries[position] : nullptr;
  }

 protected:
  FAT_Repertoire(FAT_Driver* driver, u64 id);
  FAT_Driver* fat() const;

  // Parses one sector of the directory; false once the end of the directory is met.
  bool parseSector(const u8* sector, u64 sectorNumber, FAT_LongNameState* state, u64& slotCounter);
  void clearEntries();
  bool isRoot() const { return directoryId == 0; }
  // Position of the short entry with this id; error 2 and the count when none or several.
  size_t indexOfId(u64 id);
  // The first entry in directory order of that name (ignoring case), or null.
  FAT_DirEntry* findNamed(const char* normalisedName);
  // The directory's name index, built at its first use and kept current.
  FAT_NameIndex& names();
  void insertEntry(FAT_DirEntry* entry, size_t position);
  void removeEntryAt(size_t position);
  // A free 8.3 alias for a long name, in ASCII only: characters outside it become '_', and
  // a name that lost characters on the way always gets a "~N" tail.
  bool makeAlias(const char* normalisedName, char* alias13);

  u64 createEntry(const char* name, u32 type, const char* shortName);
  u64 allocateSlots(u32 slotCount, size_t* position, u64* sectors, u32* offsets);
  bool prepareSlots(u64 firstSlot, u32 count, bool zeroLast);
  bool writeLongNameSlots(u8 checksum, u32 slotCount, const u64* sectors, const u32* offsets,
                          u32 length, const u16* name);
  bool markSlots(const u64* sectors, const u32* offsets, u32 count, u8 mark);
  bool newDirCluster(u64 time, u32* cluster);
  void releaseDirCluster(u32 cluster);
  bool writeAttributes(u64 slotIndex, const T_FileAttributes& attributes);
  // Reads the sector of the short entry at `slotIndex` into the transfer buffer: the slot
  // there and the entry's position, or null (error 2 when no short entry has that slot).
  u8* readShortSlot(u64 slotIndex, size_t* position);
  // First position of the entry pair that ends at `position` (the long entry of an alias).
  size_t pairStart(size_t position) const {
    return position > 0 && entries[position - 1]->longEntry ? position - 1 : position;
  }
  bool labelBeyond(u64 slot) const { return labelSlot != 0 && labelSlot > slot; }
  // The slot after which n new slots go at the end: the last entry's, or the label's when
  // the label lies beyond it with too little room before (beforeLabel: that room serves).
  // False with error 27 when the directory would pass 65535 slots.
  bool slotsFollow(u32 n, u64* last, bool* beforeLabel);
  // Reads the sector holding a slot, changes it and writes it back.
  bool rewriteSlot(u64 sector, u32 offset, const u8* slot32);

  DeleteArray<FAT_DirEntry> entries;
  u64 labelSlot;
  char* labelText;
  FAT_NameIndex* nameIndex;  // null until first needed
  size_t packedEntries;      // the entries before this position leave no free slot
};

class FAT_RepertoireSecteur : public FAT_Repertoire {
 public:
  FAT_RepertoireSecteur(FAT_Driver* driver, u64 firstSector, u32 sectorCount, u8& failed);
  u64 reserveEntries(u32 slotCount, bool& endMarker) override;
  bool entryLocations(u64 firstSlot, u32 count, u64* sectors, u32* offsets) override;
  bool holdsSectors(u64 first, u64 count) const override;

 private:
  u64 firstSector;
  u32 sectorCount;
};

class FAT_RepertoireBloc : public FAT_Repertoire {
 public:
  // Takes the chain over.
  FAT_RepertoireBloc(FAT_Driver* driver, u64 id, BlockList* chain, u8& failed);
  ~FAT_RepertoireBloc() override;
  bool flush() override;
  u64 reserveEntries(u32 slotCount, bool& endMarker) override;
  bool entryLocations(u64 firstSlot, u32 count, u64* sectors, u32* offsets) override;
  bool holdsSectors(u64 first, u64 count) const override;

  struct T_SectorRange {
    u64 start, end;
  };

 private:
  BlockList* chain;
  u8 chainChanged;
  BasicArray<T_SectorRange> ranges;  // the chain's sectors, sorted by start
  void noteRanges();
  void noteCluster(u64 cluster);
};

// Names compared as the directory compares them: without regard to case.
bool fatSameName(const char* a, const char* b);

// Name rules of FAT entries.
bool fatIsValidName(const char* name);
bool fatIsValidLongName(const u16* name, u64 length);

#endif
