// The supports that stand for a physical device: a whole disk reached by sector number
// (Disque_Etendu), a floppy drive (Disquette), a partition or volume device
// (Peripherique_Dos), and the pseudo support that lists those devices
// (Liste_Peripherique_Dos). One definition, and one body per system for the operations
// that touch the device.
#ifndef QV_HOSTS_DISK_SUPPORTS_H
#define QV_HOSTS_DISK_SUPPORTS_H

#include "foundation/types.h"
#include "platform/deviceio.h"
#include "support/disque.h"
#include "support/support_bloc.h"

// Formats of floppy drives by drive type (0-4 named by the kernel, 8 any other).
struct T_FloppyFormat {
  u32 sectorsPerTrack;
  u32 heads;
  u32 cylinders;
  u16 sectorSize;
  u8 mediaDescriptor;
};
#define FLOPPY_FORMAT_COUNT 9
#define FLOPPY_TYPE_ANY 8
extern const T_FloppyFormat floppyFormatTable[FLOPPY_FORMAT_COUNT];

// What the kernel says of a floppy drive and the medium in it.
struct T_FloppyAnswer {
  bool hasDriveName;     // the drive-type request answered
  const char* driveName;
  u32 totalSectors;
  u32 sectorsPerTrack;
  u32 heads;
  u32 tracks;
  u8 rate;
};
// The decision of detectFloppyParameters on the kernel's answers, as a pure function.
bool decideFloppyFormat(const T_FloppyAnswer& answer, u32* driveType, u16* sectorSize);
// The media descriptor of a floppy-sized device by its sector count, else `fallback`.
u8 floppyMediaDescriptor(u64 sectorCount, u8 fallback);

// How the sector size and size of a device are settled from the kernel's answers: false
// refuses the device. sectorSizeAnswer < 0 means the request failed; so do size64Ok and
// sizeOk false.
bool decideDeviceSize(i64 sectorSizeAnswer, bool size64Ok, u64 size64, bool sizeOk, u64 size512,
                      u16* sectorSize, u64* sectorCount);
// The geometry record of a whole disk from the kernel's answer.
T_DiskGeometry diskGeometryFromKernel(u32 heads, u32 sectorsPerTrack, u32 cylinders, u64 sectorCount,
                                      u16 sectorSize);


#ifdef _WIN32
#include "hosts/windows/disk_supports_windows.h"
#else
struct floppy_struct;
bool detectFloppyParameters(int fd, floppy_struct* params, u32* driveType);


class Disque_Etendu : public Disque {
 public:
  // accessKind 0 (by sector number through the device); `device` is the open descriptor
  // (or -1), which the disk owns from now on; its physical lock is taken by open.
  Disque_Etendu(u8 diskNumber, u8 accessKind, T_DeviceHandle device, const T_DiskGeometry& geometry);
  ~Disque_Etendu() override;

  BasicArray<T_HeadsSectorsNumber> getHeadsSectorsList() const override;
  char* getText(u32 index) const override;
  char* forgetVolumeName() override;
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter reporter) override;
  bool writeRawSectors(u64 sector, u32 count, const void* buffer,
                       T_SectorReporter reporter) override;
  const char* open() override;
  void close() override;
#ifndef _WIN32
  const char* openForWriting(bool writing) override;
#endif

  void keepDeviceOpen(bool keep) override;

  void setReadOnly() { setWritable(false); }
  bool wasWritten() const { return written; }
  T_DeviceHandle getDevice() const { return fd; }
  u8 getAccessKind() const { return accessKind; }
  // The disk's own descriptor goes while nothing holds it (no open, no writer, no display
  // keeping it): a listed disk keeps no device from being detached. Reads then go through
  // a running scan's descriptor, or open the device for their transfer.
  void dropIdleDevice();

 private:
  void releaseOpenLock();
  const char* ownDevice(int flags);
  int readDescriptor(bool* temporary) const;

  T_DeviceHandle fd;  // own descriptor, -1 while the disk holds none
  u8 accessKind;
  bool written;
  bool physicalLockHeld = false;  // from open to close only
  u32 deviceHolds = 0;            // keepDeviceOpen
};

class Disquette : public Support_Bloc {
 public:
  static Disquette* create(u8 floppyNumber);
  static void registerKind();
  static void listFloppies(BasicArray<Support_Bloc*>& out, u8* selectedByOptions);

  Disquette(u8 floppyNumber, u16 sectorSize, u64 sectorsPerTrack, u64 heads, u64 cylinders,
            u32 driveType);
  ~Disquette() override;

  char* getText(u32 index) const override;
  void selectInOptions() override;
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter reporter) override;
  bool writeRawSectors(u64 sector, u32 count, const void* buffer,
                       T_SectorReporter reporter) override;
  const char* open() override;
  void close() override;

  u8 getFloppyNumber() const { return floppyNumber; }

 private:
  T_DeviceHandle fd;
  u8 floppyNumber;
  u32 driveType;
};

class Peripherique_Dos : public Support_Bloc {
 public:
  static Peripherique_Dos* create(const char* devicePath);

  Peripherique_Dos(const char* devicePath, T_DeviceHandle device, u32 accessKind, u16 sectorSize,
                   u64 firstSector, u64 sectorCount, u32 sectorsPerTrack, u32 heads,
                   u8 mediaDescriptor, u8 biosDriveNumber);
  ~Peripherique_Dos() override;

  char* getText(u32 index) const override;
  void fillDescription(T_SupportDescription* description) const override;
  void setSectorCount(u64 count) override;
  bool readRawSectors(u64 sector, u32 count, void* buffer, T_SectorReporter reporter) override;
  bool writeRawSectors(u64 sector, u32 count, const void* buffer,
                       T_SectorReporter reporter) override;
  // The registered disk that records the device's path, or null.
  const Support_Bloc* lowerSupport() const override;
  // The device is locked (opened exclusively) from open to close only.
  const char* open() override;
  void close() override;

  void setReadOnly() { setWritable(false); }
  const char* getDevicePath() const { return devicePath; }
  u32 getAccessKind() const { return accessKind; }

 private:
  void releaseDevice();

  char* devicePath;  // owned; the identity points at it
  T_DeviceHandle fd;
  bool scanCopy = false;  // fd is a copy of a scan's descriptor: no lock behind it
  u32 accessKind;
  u64 countCopy;
};

class Liste_Peripherique_Dos : public Support_Bloc {
 public:
  // The one device list, created on first use, acquired with mode 0 for the caller.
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

#endif  // _WIN32

#endif
