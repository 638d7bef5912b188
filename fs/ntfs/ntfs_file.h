// NTFS_Fichier: an open NTFS file over one MFT record. It reads and writes one $DATA
// stream at a time (the unnamed one when opened), lists the file's streams and selects a
// named one; the record object does all data access. Changes reach the disk when the
// record is written at flush.
#ifndef QV_FS_NTFS_NTFS_FILE_H
#define QV_FS_NTFS_NTFS_FILE_H

#include "foundation/types.h"
#include "support/driver.h"

class NTFS_MFT;

class NTFS_Fichier : public Fichier_Driver {
 public:
  // Takes the record.
  NTFS_Fichier(NTFS_MFT* record, u32 openMode);
  ~NTFS_Fichier() override;

  size_t read(void* buffer, size_t size) override;
  size_t modify(const void* buffer, size_t size) override;
  size_t write(const void* buffer, size_t size) override;
  bool seek(u64 position) override;
  bool flush() override;
  bool truncate() override;
  u64 getSize() override;
  u64 getPosition() override;
  u64 getStreamCount() override;
  char* getStreamName(u64 index) override;
  u64 getStreamSize(u64 index) override;
  bool openStream(const char* streamName) override;

  bool setDosAttributes(const T_FileAttributes& attributes);

  NTFS_MFT* getRecord() const { return record; }
  bool isModified() const { return modified != 0; }

 private:
  // Closed file: 0x10000 and false; otherwise the driver's error is cleared.
  bool ready();
  // The $DATA name of stream `index` (null for the unnamed one); false with 22.
  bool streamAt(u64 index, const u8** name, u64* bytes);

  NTFS_MFT* record;  // owned
  u64 position;
  u8* streamName;    // owned UTF-16LE bytes, null for the unnamed stream
  u64 streamNameBytes;
  u8 modified;
};

#endif
