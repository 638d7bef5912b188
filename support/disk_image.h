// Image files taken as supports. A raw file is a byte-for-byte image of a medium (dd,
// rawwrite): its first sectors decide whether it is a partitioned disk (DiskRawFile, kind 5,
// whose partitions are read like a disk's) or one drive (DriveRawFile, kind 6: a filesystem,
// a floppy or something unknown). Both reach the file through the path layer, so an image
// may lie on any host drive or inside a volume the program mounted. RawFileList (kind 9) is
// the entry of the support tree under which image files are chosen.
#ifndef QV_SUPPORT_DISK_IMAGE_H
#define QV_SUPPORT_DISK_IMAGE_H

#include "foundation/arrays.h"
#include "foundation/stringarray.h"
#include "foundation/types.h"
#include "support/disque.h"
#include "support/support_bloc.h"

class IO_File;
class IO_Driver;

// The access record an image support owns: the open file for the support's whole life.
struct T_RawFile {
  u64 imageSize;  // bytes of the support
  u64 fileSize;   // bytes of the file that exist
  char* path;     // the image's absolute path; also the support's identity value
  IO_File* file;
  IO_Driver* driver;  // the file's driver, acquired while the record exists
  bool isNew;  // being created: writes past fileSize extend it, gaps are zero-filled
  bool busy;   // guard against re-entry of writeAt
  bool writing;   // the file is open for writing (and locked against other programs)
  char* message;  // the last refusal of beginWriting, owned

  // Takes the file; copies the path; fileSize is the file's size now.
  T_RawFile(const char* path, IO_File* file, u64 imageSize, bool isNew);
  ~T_RawFile();

  // A new image reads as zeros where nothing was written yet.
  bool readAt(u64 offset, u64 length, void* buffer);
  bool writeAt(u64 offset, u64 length, const void* buffer);
  // Pads a new image to its full size and flushes the file.
  bool completeImage();
  // Completes, closes the file (errors go to the raw-file error hook), releases the driver.
  void closeImage();
  // The file is opened again for writing and locked against other programs; refused (the
  // file stays open for reading) while another program holds it, or while a loop device
  // whose filesystem the system mounted reads it. Message (owned by the record) or null.
  const char* beginWriting();
  // Open for reading only again: what was written is flushed and the lock goes.
  void endWriting();

  T_RawFile(const T_RawFile&) = delete;
  T_RawFile& operator=(const T_RawFile&) = delete;
};

class DriveRawFile : public Support_Bloc {
 public:
  // Takes the record.
  DriveRawFile(T_RawFile* rawFile, u16 sectorSize, u64 firstSector, u64 sectorCount,
               u64 sectorsPerTrack, u64 heads, u64 cylinders, u8 mediaDescriptor,
               u8 biosDriveNumber, u8 partitionType, bool writable);
  ~DriveRawFile() override;

  const Support_Bloc* acquireConst(u32 mode) const override;
  Support_Bloc* acquire(u32 mode) override;
  bool release(u32 mode) override;
  bool isOnSupport(const Support_Bloc* other) const override;
  char* getText(u32 index) const override;
  char* checkRestoreTarget(const StringArray* names) const override;
  void fillDescription(T_SupportDescription* description) const override;
  void selectInOptions() override;
  // Also completes a new image: heap message when that fails.
  char* forgetVolumeName() override;
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter reporter) override;
  bool writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter reporter) override;
  const char* open() override;
  void close() override;
  const char* openForWriting(bool writing) override;

  T_RawFile* getRawFile() const { return rawFile; }
  u8 getPartitionType() const { return partitionType; }

 private:
  T_RawFile* rawFile;
  T_DescriptionGeometry geometryCopy;
  u8 partitionType;
};

class DiskRawFile : public Disque {
 public:
  // Takes the record; the disk number is the count of physical disks.
  DiskRawFile(T_RawFile* rawFile, u8 diskNumber, const T_DiskGeometry& geometry, bool writable);
  ~DiskRawFile() override;

  const Support_Bloc* acquireConst(u32 mode) const override;
  Support_Bloc* acquire(u32 mode) override;
  bool release(u32 mode) override;
  bool isOnSupport(const Support_Bloc* other) const override;
  char* getText(u32 index) const override;
  char* checkRestoreTarget(const StringArray* names) const override;
  void selectInOptions() override;
  // Also completes a new image: heap message when that fails.
  char* forgetVolumeName() override;
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter reporter) override;
  bool writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter reporter) override;
  const char* open() override;
  void close() override;
  const char* openForWriting(bool writing) override;

  T_RawFile* getRawFile() const { return rawFile; }
  bool hasEmptyMbr() const { return emptyMbr; }

 private:
  T_RawFile* rawFile;
  bool emptyMbr;  // a new image: sector 0 reads as an empty MBR until it is written
};

class RawFileList : public Support_Bloc {
 public:
  RawFileList();
  ~RawFileList() override;

  const Support_Bloc* acquireConst(u32 mode) const override;
  Support_Bloc* acquire(u32 mode) override;
  char* getText(u32 index) const override;
  BasicArray<Support_Bloc*> getChildren(u8* selectedByOptions) override;

  // The dialog hooks are set and no dialog is running.
  static bool isEnabled();
  // The one list entry, acquired (created on first use), or null when not enabled.
  static Support_Bloc* getInstance();
  // An acquired image support over the path (or the file given, which this takes over),
  // or null with *errorText (when not null) set to a new heap message.
  static Support_Bloc* openRawFile(const char* path, IO_File* file, bool allowReadOnly,
                                   char** errorText);
  // A new image file shaped after the description (a disk for a disk description, else a
  // drive with the described geometry), filled as it is written and completed at close.
  // An image support that already exists for the path is returned instead.
  static Support_Bloc* createRawFile(const char* path, IO_File* file,
                                     const T_SupportDescription& description, char** errorText);
};

// Registers the kind-9 lister.
void registerRawFileSupport();
void listRawFiles(BasicArray<Support_Bloc*>& out, u8* selectedByOptions);

// Set while the raw-file dialog runs.
extern bool rawFileDialogBusy;

#endif
