// Block-device discovery and device naming: the scan of the device directories that finds
// floppy drives, whole disks and partition devices, the rule that links a disk's device
// path with the paths of its partitions, and the disk and floppy lists that give every
// disk and floppy support its number.
#ifndef QV_PLATFORM_DEVICES_H
#define QV_PLATFORM_DEVICES_H

#include <stddef.h>

#include "foundation/types.h"

class StringArray;

// Modes of scanBlockDevices.
enum {
  SCAN_FLOPPIES = 0,
  SCAN_DISKS = 1,
  SCAN_PARTITIONS = 2  // and the disks that carry no partition device
};

// The directories the scan walks, in this order.
#define BLOCK_DEVICE_DIRECTORY_COUNT 8
extern const char* const blockDeviceDirectories[BLOCK_DEVICE_DIRECTORY_COUNT];

// How a disk's partitions are named: the first row whose prefix begins the disk path
// gives the separator between the disk path and the partition number.
struct T_PartitionName {
  const char* prefix;
  const char* separator;
};
#define PARTITION_NAME_ROWS 12
extern const T_PartitionName partitionNameTable[PARTITION_NAME_ROWS];

// The C library's split of a 64-bit device number.
u32 deviceMajor(u64 deviceNumber);
u32 deviceMinor(u64 deviceNumber);
u64 makeDeviceNumber(u32 major, u32 minor);

// What the fixed families say of one device node.
enum T_BlockDeviceClass {
  DEVICE_IGNORED = 0,
  DEVICE_AT_SLOT = 1,          // floppy and whole-disk modes: stored at *slot
  DEVICE_PARTITION = 2,        // partition mode: appended
  DEVICE_DISK_CANDIDATE = 3    // partition mode: a whole disk offered when it has no partition
};

// The fixed families of the scan, as a pure function of the directory (index in
// blockDeviceDirectories), the node's path (directory, '/', name) and its device number.
T_BlockDeviceClass classifyBlockDevice(u32 mode, u32 directoryIndex, const char* path,
                                       u64 deviceNumber, u32* slot);

// Adds the device paths of the mode to list (which it does not empty first). Besides the
// fixed families, the whole block devices the kernel lists under /sys/block that match
// none of them (NVMe, virtio, xvd, mmc, loop devices with a backing file) come after them,
// in name order, and in partition mode their partitions are listed too. Every entry of the
// list, those present before the call included, that cannot be opened or does not answer
// the geometry request is removed in disk and partition modes.
void scanBlockDevices(u32 mode, StringArray& list);
// The same scan below another root ("" is the system's own): the directories and /sys are
// looked for under root and the entries carry it. Without probe, no device is opened (a
// tree of device nodes made for a test has no driver behind it).
void scanBlockDevicesAt(u32 mode, StringArray& list, const char* root, bool probe);

// diskPath followed by the separator of its partitions, or null. Caller frees.
char* partitionDevicePrefix(const char* diskPath);
// The disk device of a partition device, or a copy of path; *isPartition tells which.
// Caller frees.
char* diskOfPartitionDevice(const char* path, bool* isPartition);

// Where the kernel's view of block devices is read ("/sys"); tests point it elsewhere.
extern const char* sysfsRoot;

// The geometry the kernel reports for an open device. Drivers without a geometry request
// (loop devices, for one) get heads, sectors and cylinders 0 and the start the kernel
// records for the partition, so that they are usable like the others.
struct T_DeviceGeometry {
  u32 heads;
  u32 sectorsPerTrack;
  u32 cylinders;
  u64 start512;   // first sector in 512-byte units, as the kernel gives it
  bool fromKernelRequest;
};
bool queryDeviceGeometry(int fd, T_DeviceGeometry* geometry);
// The geometry's start in sectors of the device.
u64 geometryStartSector(const T_DeviceGeometry& geometry, u16 sectorSize);

// A listing of the machine's devices (the Support menu, a support chooser's level): between
// beginDeviceScan and endDeviceScan every device is opened once, read-only, and that one
// descriptor answers every query and read the listing makes; the mount table is read once.
// Nothing the scan opened stays open after its end, so listing holds no device. Scans nest:
// the outermost end closes.
void beginDeviceScan();
void endDeviceScan();
bool deviceScanRunning();

#ifndef _WIN32
// The running scan's read-only descriptor of the device (opened on the first request and
// kept until the scan ends; the scan owns it), or -1 without a scan or when it cannot be
// opened.
int scannedDeviceDescriptor(const char* path);
// Every open of a device node by the scan and the device supports goes through here
// (O_CLOEXEC is added); the observer, when set, sees each one (tests count them).
int openDeviceNode(const char* path, int flags);
extern void (*deviceOpenObserver)(const char* path, int flags);
// Adds the device nodes named prefix followed by decimal digits only, in directory order;
// a running scan reads each directory once.
void deviceNodesAfterPrefix(const char* prefix, StringArray& out);
#endif

// Disk and floppy lists, scanned once per run on the first count.
u8 physicalDiskCount();
u8 floppyCount();
const char* diskDevicePath(u8 i);
const char* floppyDevicePath(u8 i);
// Start-up and exit hooks of the two lists.
void initDeviceLists();
void freeDeviceLists();
#ifdef _WIN32
// The disk and floppy counts are taken once per run; this forgets them (tests).
void forgetDeviceCounts();
#endif

#endif
