// The Windows supports that stand for a physical device: a whole disk by sector number
// (Disque_Etendu, "\\\\.\\PHYSICALDRIVE%u"), a floppy drive (Disquette), a drive-letter
// volume (Peripherique_Dos) and the pseudo support that lists those volumes
// (Liste_Peripherique_Dos). Included by hosts/disk_supports.h in the Windows build.
#ifndef QV_HOSTS_WINDOWS_DISK_SUPPORTS_WINDOWS_H
#define QV_HOSTS_WINDOWS_DISK_SUPPORTS_WINDOWS_H

#include "foundation/types.h"
#include "platform/devices.h"
#include "platform/win32/dos_services.h"
#include "support/disque.h"
#include "support/support_bloc.h"

class Disque_Etendu : public Disque {
 public:
  // The disk owns the handle from now on.
  Disque_Etendu(u8 diskNumber, u8 extensionVersion, W32Handle handle, const T_DiskGeometry& geometry);
  ~Disque_Etendu() override;

  BasicArray<T_HeadsSectorsNumber> getHeadsSectorsList() const override;
  char* getText(u32 index) const override;
  char* forgetVolumeName() override;
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter reporter) override;
  bool writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter reporter) override;
  const char* open() override;
  void close() override;

  bool wasWritten() const { return written; }
  W32Handle getHandle() const { return handle; }

 private:
  W32Handle handle;
  bool written;
  u8 extensionVersion;
};

// Windows 9x: a disk without BIOS extensions, addressed by cylinder, head and sector. No
// sector is read or written through it: Windows 9x reaches no physical disk here.
class Disque_Standard : public Disque {
 public:
  Disque_Standard(u8 diskNumber, const T_DiskGeometry& geometry);
  ~Disque_Standard() override;

  char* getText(u32 index) const override;
  char* sectorNumberText(u64 sector) const override;
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter reporter) override;
  bool writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter reporter) override;
  // Only a size whose last sector the CHS addressing reaches (below cylinder 1024).
  bool resize(u64 newCount) override;
};

class Disquette : public Support_Bloc {
 public:
  static Disquette* create(u8 floppyNumber);
  static void registerKind();
  static void listFloppies(BasicArray<Support_Bloc*>& out, u8* selectedByOptions);

  Disquette(u8 floppyNumber, u16 sectorSize, u64 sectorsPerTrack, u64 heads, u64 cylinders, u32 format);
  ~Disquette() override;

  char* getText(u32 index) const override;
  void selectInOptions() override;
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter reporter) override;
  bool writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter reporter) override;
  const char* open() override;
  void close() override;

  u8 getFloppyNumber() const { return floppyNumber; }

 private:
  W32Handle handle;
  u8 floppyNumber;
  u32 format;
  bool written;
};

class Peripherique_Dos : public Support_Bloc {
 public:
  // Null when the letter's volume cannot be locked or described. The device holds the
  // lock while it is open for use; creating one for the list locks and releases at once.
  static Peripherique_Dos* create(char letter);

  Peripherique_Dos(char letter, u16 sectorSize, u64 firstSector, u64 sectorCount, u32 sectorsPerTrack,
                   u32 heads, u8 mediaDescriptor, u8 biosDriveNumber, bool writable);
  ~Peripherique_Dos() override;

  char* getText(u32 index) const override;
  void selectInOptions() override;
  void addMount(u32 mountNumber) override;
  void removeMount(u32 mountNumber) override;
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter reporter) override;
  bool writeRawSectors(u64 sector, u32 count, const void* buffer, T_SectorReporter reporter) override;
  const char* open() override;
  void close() override;

  char getLetter() const { return letter; }
  u32 getTransferMode() const { return transferMode; }
  void setTransferMode(u32 mode) { transferMode = mode; }

 private:
  char letter;
  win32::DriveAccess access;
  u32 transferMode;
  bool written;
};

class Liste_Peripherique_Dos : public Support_Bloc {
 public:
  static Liste_Peripherique_Dos* instance();
  static void registerKind();
  static void listDevices(BasicArray<Support_Bloc*>& out, u8* selectedByOptions);

  Liste_Peripherique_Dos();
  ~Liste_Peripherique_Dos() override;
  const Support_Bloc* acquireConst(u32 mode) const override;
  Support_Bloc* acquire(u32 mode) override;
  BasicArray<Support_Bloc*> getChildren(u8* selectedByOptions) override;
  char* getText(u32 index) const override;
};

// The disk geometry a device handle answers (extended request, then the plain one).
bool getDiskGeometry(W32Handle handle, T_DiskGeometry* geometry);

#endif
