// An open FAT file: its data is the cluster chain of a Fichier_Generique; writing past the
// end grows the chain, and the chain and size reach the short entry when the file is
// flushed.
#ifndef QV_FS_FAT_FAT_FILE_H
#define QV_FS_FAT_FAT_FILE_H

#include "foundation/types.h"
#include "support/blocklist.h"
#include "support/driver.h"

class FAT_Driver;

class FAT_File : public Fichier_Generique {
 public:
  // Takes the chain over.
  FAT_File(FAT_Driver* driver, u32 openMode, u64 size, BlockList* chain, u64 entryId);
  size_t modify(const void* buffer, size_t size) override;
  size_t write(const void* buffer, size_t size) override;
  bool flush() override;
  bool truncate() override;
  u64 getEntryId() const { return entryId; }

 private:
  FAT_Driver* fat() const;
  u64 entryId;
};

#endif
