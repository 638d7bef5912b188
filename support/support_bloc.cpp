// Support_Bloc: construction, identity, host paths, open and close, volume name.
// The sector engine itself is in support_engine.cpp, the texts in support_texts.cpp.
#include "support/support_bloc.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "support/support_hooks.h"
#include "support/support_registry.h"

namespace {

// Every construction takes the next one; it is the identity of the generic kinds.
u32 nextSerialNumber = 0;

// Static storage starts as null, so a kind without a registered lister reads back as nullptr.
T_SupportKindLister supportKindListers[SUPPORT_KIND_COUNT];

// Partition identities point at their disk's identity; a chain longer than this is not a
// chain of supports but a damaged pointer, and is never equal to anything.
const int kMaxParentDepth = 16;

// Two null texts are equal, and a null text differs from an empty one.
bool sameText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

// Clearing the whole record first leaves the fields a kind does not use, such as partitionNumber,
// at zero.
T_SupportIdentity blankIdentity(u32 kind) {
  T_SupportIdentity id;
  memset(&id, 0, sizeof id);
  id.kind = kind;
  return id;
}

// The kind decides which member of value is meaningful, so kinds are compared before anything
// else. A kind outside the known range is equal to nothing, not even to itself.
bool identitiesEqualAt(const T_SupportIdentity& a, const T_SupportIdentity& b, int depth) {
  if (a.kind != b.kind || a.kind >= SUPPORT_KIND_COUNT) return false;
  switch (a.kind) {
    case SUPPORT_KIND_MBR_PARTITION:
    case SUPPORT_KIND_GPT_PARTITION:
      if (a.partitionNumber != b.partitionNumber) return false;
      // Partitions sharing one parent record match at once. Otherwise the parents are compared by
      // content, so partition 2 of a disk is recognised even when the two identities point at
      // separate records for that disk.
      if (a.value.parent == b.value.parent) return true;
      if (a.value.parent == nullptr || b.value.parent == nullptr) return false;
      // The outermost pair has depth 0, so at most 16 steps up the parents are followed before the
      // answer becomes false. This also ends a chain that loops.
      if (depth >= kMaxParentDepth) return false;
      return identitiesEqualAt(*a.value.parent, *b.value.parent, depth + 1);
    case SUPPORT_KIND_DISK:
    case SUPPORT_KIND_FLOPPY:
      return a.value.number == b.value.number;
    // A device is known by its number on Windows and by the exact text of its path elsewhere.
    case SUPPORT_KIND_DEVICE:
#ifdef _WIN32
      return a.value.number == b.value.number;
#else
      return sameText(a.value.path, b.value.path);
#endif
    case SUPPORT_KIND_DISK_RAW_FILE:
    case SUPPORT_KIND_DRIVE_RAW_FILE:
      // Null paths are settled here, so the path comparison below only receives two real paths.
      if (a.value.path == nullptr || b.value.path == nullptr) return a.value.path == b.value.path;
      return supportIsSamePath(a.value.path, b.value.path);
    default:
      // The remaining kinds match by serial number, which is what keeps two separately built
      // generic supports distinct.
      return a.value.serial == b.value.serial;
  }
}

}  // namespace

T_SupportIdentity identityOfNumber(u32 kind, u8 number) {
  T_SupportIdentity id = blankIdentity(kind);
  id.value.number = number;
  return id;
}

// Only the pointer is kept, so the text must outlive the identity and its copies.
T_SupportIdentity identityOfPath(u32 kind, const char* path) {
  T_SupportIdentity id = blankIdentity(kind);
  id.value.path = path;
  return id;
}

T_SupportIdentity identityOfSerial(u32 kind, u32 serial) {
  T_SupportIdentity id = blankIdentity(kind);
  id.value.serial = serial;
  return id;
}

// The parent is referenced, not copied: the disk's identity must stay alive and in place for as
// long as this one may be compared.
T_SupportIdentity identityOfPartition(u32 kind, const T_SupportIdentity* parent,
                                      u32 partitionNumber) {
  T_SupportIdentity id = blankIdentity(kind);
  id.value.parent = parent;
  id.partitionNumber = partitionNumber;
  return id;
}

bool identitiesEqual(const T_SupportIdentity& a, const T_SupportIdentity& b) {
  return identitiesEqualAt(a, b, 0);
}

// ---------------------------------------------------------------------------------------
// Construction

Support_Bloc::Support_Bloc() { initialise(); }

Support_Bloc::Support_Bloc(u16 sectorSize_, u64 firstSector_, u64 sectorCount_,
                           u64 sectorsPerTrack_, u64 heads_, u64 cylinders_, u32 accessType_,
                           u8 mediaDescriptor_, u8 biosDriveNumber_) {
  // Must come first, because it resets the fields assigned below. It also registers the object, so
  // the registry knows the support before its geometry is set.
  initialise();
  sectorSize = sectorSize_;
  firstSector = firstSector_;
  sectorCount = sectorCount_;
  sectorsPerTrack = sectorsPerTrack_;
  heads = heads_;
  cylinders = cylinders_;
  accessType = accessType_;
  mediaDescriptor = mediaDescriptor_;
  biosDriveNumber = biosDriveNumber_;
}

void Support_Bloc::initialise() {
  redirectSource = 0;
  redirectTarget = 0;
  redirectCount = 0;
  writeWindowFirst = 0;
  writeWindowCount = 0;
  isOpen = false;
  openError = nullptr;
  writable = true;
  sectorSize = 0;
  firstSector = 0;
  sectorCount = 0;
  sectorsPerTrack = 0;
  heads = 0;
  cylinders = 0;
  accessType = 0;
  mediaDescriptor = 0;
  biosDriveNumber = 0;
  volumeName = nullptr;
  volumeNameKnown = false;
  writeAccessCount = 0;
  // The serial is taken before the identity is built from it, and the identity is set before
  // registration, since the registry finds supports by identity. The object stays generic until
  // setIdentity gives it a more specific identity.
  serialNumber = nextSerialNumber++;
  identity = identityOfSerial(SUPPORT_KIND_GENERIC, serialNumber);
  // The creator owns this first use and ends it with release (0).
  SupportBlocManager::registerSupport(this);
}

Support_Bloc::~Support_Bloc() {
  dropVolumeName();
  // Owners give their uses back through release, which unregisters first; this only
  // keeps the registry from holding a dangling pointer when that rule was broken.
  SupportBlocManager::forgetDeleted(this);
}

void Support_Bloc::setIdentity(const T_SupportIdentity& newIdentity) {
  // An index equal to or above the entry count means that no entry has this identity. Finding the
  // object's own entry is allowed, so setting the same identity twice does no harm.
  size_t index = SupportBlocManager::indexOf(newIdentity);
  if (index < SupportBlocManager::getCount() &&
      SupportBlocManager::getEntry(index)->support != this) {
    // Two objects for one medium would share one entry's counts: the first release of
    // either would close and delete the other.
    fatalError("A second support object was built for a medium that is already in use.",
               FATAL_CALL_TREE, 1);
  }
  identity = newIdentity;
}

// ---------------------------------------------------------------------------------------
// Use counting

const Support_Bloc* Support_Bloc::acquireConst(u32 mode) const {
  // Only a read use requires an open support; other modes are counted without this check. openOnce
  // therefore sets isOpen before it acquires.
  if ((mode & SUPPORT_ACCESS_READ) && !isOpen) {
    fatalError("Support has not been initialized before accessing it.", FATAL_CALL_TREE, 1);
  }
  // The counts live in the registry and not in the object, which is why a const support can be
  // acquired too.
  SupportBlocManager::addLock(this, mode);
  return this;
}

Support_Bloc* Support_Bloc::acquire(u32 mode) {
  if ((mode & SUPPORT_ACCESS_READ) && !isOpen) {
    fatalError("Support has not been initialized before accessing it.", FATAL_CALL_TREE, 1);
  }
  SupportBlocManager::addLock(this, mode);
  return this;
}

// The registry may close and delete the object when its last use ends, so a caller must not touch
// the support afterwards unless it holds another use.
bool Support_Bloc::release(u32 mode) { return SupportBlocManager::release(this, mode); }

bool Support_Bloc::isOnSupport(const Support_Bloc* other) const {
  return other != nullptr && identitiesEqual(identity, other->identity);
}

// The base knows one geometry, its own, listed with source 0. Both values are narrowed to 32 bits.
BasicArray<Support_Bloc::T_HeadsSectorsNumber> Support_Bloc::getHeadsSectorsList() const {
  BasicArray<T_HeadsSectorsNumber> list;
  T_HeadsSectorsNumber own;
  own.source = 0;
  own.sectorsPerTrack = (u32)sectorsPerTrack;
  own.heads = (u32)heads;
  list.add(own);
  return list;
}

// The base has no children, but the optional output is still cleared so that the caller never
// reads an unset value.
BasicArray<Support_Bloc*> Support_Bloc::getChildren(u8* selectedByOptions) {
  if (selectedByOptions != nullptr) *selectedByOptions = 0;
  return BasicArray<Support_Bloc*>();
}

// ---------------------------------------------------------------------------------------
// Access checks and host paths

char* Support_Bloc::checkRestoreTarget(const StringArray* names) const {
  // One name lying on this support is enough to refuse. The result is nullptr when the restore may
  // go on, otherwise heap text that the caller frees.
  if (names == nullptr) return nullptr;
  for (size_t i = 0; i < names->getCount(); i++) {
    if (containsPath((*names)[i])) {
      return checkedStrdup(
          "You cannot restore this element because saved file is on it and\n"
          "this will generate an error with data into file and on element lost.");
    }
  }
  return nullptr;
}

bool Support_Bloc::isWritable() const { return writable; }

char* Support_Bloc::checkCreateFile(const char* path) const {
  // The path is first reduced to its drive, because containsPath looks for whole entries of the
  // list and not for prefixes. A path without a drive counts as being elsewhere.
  char* drive = supportGetDriveOfPath(path);
  bool onIt = drive != nullptr && containsPath(drive);
  free(drive);
  if (!onIt) return nullptr;
  return checkedStrdup(
      "You cannot create a file/directory on this drive because it is on\n"
      "element to save.");
}

void Support_Bloc::fillDescription(T_SupportDescription* description) const {
  if (description != nullptr) description->kind = (u8)identity.kind;
}

void Support_Bloc::selectInOptions() {}

// Mounts are recorded as the support's own paths, so they do not make getVolumeName treat the
// support as a holder of several volumes.
void Support_Bloc::addMount(u32 mountNumber) {
  char* name = supportMountName(mountNumber);
  addPath(name, true);
  free(name);
}

void Support_Bloc::removeMount(u32 mountNumber) {
  char* name = supportMountName(mountNumber);
  removePath(name);
  free(name);
}

// paths and pathIsOwn are parallel lists and must change together. A path already present is not
// added again and keeps the flag it was first given.
void Support_Bloc::addPath(const char* path, bool own) {
  if (path == nullptr || containsPath(path)) return;
  paths.add(path);
  pathIsOwn.add(own);
}

void Support_Bloc::removePath(const char* path) {
  if (path == nullptr) return;
  for (size_t i = 0; i < paths.getCount(); i++) {
    // Removal needs the exact bytes, unlike containsPath, which compares names. The same index
    // leaves both lists, keeping them aligned.
    if (paths[i] != nullptr && strcmp(paths[i], path) == 0) {
      paths.remove(i);
      pathIsOwn.remove(i);
      return;
    }
  }
}

bool Support_Bloc::containsPath(const char* path) const {
  // The search returns the list's count when nothing matches, hence the comparison with that
  // count.
  if (path == nullptr || paths.getCount() == 0) return false;
  // Host paths are carried escaped: compare them as names, not as bytes.
  return findNameInList(path, paths.getArray(), paths.getCount(), true) < paths.getCount();
}

char* Support_Bloc::forgetVolumeName() {
  dropVolumeName();
  return nullptr;
}

const Support_Bloc* Support_Bloc::lowerSupport() const { return nullptr; }

u64 Support_Bloc::sectorOnLowerSupport() const { return firstSector; }

// Any write may have changed the label, so the cached name is dropped whatever the range.
void Support_Bloc::sectorsWrittenHere(u64, u64) { dropVolumeName(); }

void Support_Bloc::dropVolumeName() {
  // While crashing nothing is freed: the heap may be what crashed.
  if (!isCrashing()) free(volumeName);
  // The pointer is cleared even when nothing was freed, so no later call can free or return the
  // old text. With the flag reset, the next getVolumeName probes again.
  volumeName = nullptr;
  volumeNameKnown = false;
}

bool Support_Bloc::canRetrySectorBySector() const { return true; }

// ---------------------------------------------------------------------------------------
// Geometry setters

void Support_Bloc::setSectorCount(u64 count) { sectorCount = count; }
void Support_Bloc::setSectorsPerTrack(u64 count) { sectorsPerTrack = count; }
void Support_Bloc::setHeads(u64 count) { heads = count; }
void Support_Bloc::setCylinders(u64 count) { cylinders = count; }
void Support_Bloc::setSectorSize(u16 size) { sectorSize = size; }

// ---------------------------------------------------------------------------------------
// Raw transfer of the base: no medium behind it.

bool Support_Bloc::readRawSectors(u64, u32 count, void* buffer, T_SectorReporter) {
  // A failed read of one sector still leaves zeros in the buffer, which must hold sectorSize
  // bytes. Longer reads leave the buffer untouched.
  if (count == 1 && buffer != nullptr) memset(buffer, 0, sectorSize);
  return false;
}

bool Support_Bloc::writeRawSectors(u64, u32, const void*, T_SectorReporter) { return false; }

// ---------------------------------------------------------------------------------------
// Open and close

const char* Support_Bloc::open() {
  // This relies on the numbering of the kinds: only those below SUPPORT_KIND_GENERIC can be opened
  // here, and only once their sector size is known. As in the other open calls, nullptr means
  // success and a message means failure.
  if (identity.kind < SUPPORT_KIND_GENERIC && sectorSize != 0) return nullptr;
  return "Program cannot treat this type of element for this operation.";
}

void Support_Bloc::close() {}

const char* Support_Bloc::openForWriting(bool) { return nullptr; }

void Support_Bloc::keepDeviceOpen(bool) {}

const char* Support_Bloc::takeWriteAccess() {
  // Only the first taker switches the device to writing. If that fails the count stays at 0, so
  // the next call tries again. A support that is not writable is counted without being reopened.
  if (writeAccessCount == 0 && isWritable()) {
    const char* message = openForWriting(true);
    if (message) return message;
  }
  writeAccessCount++;
  return nullptr;
}

void Support_Bloc::giveWriteAccess() {
  // A surplus call is ignored, as the unsigned count would otherwise wrap. The device leaves write
  // mode when the last taker gives its access back.
  if (writeAccessCount == 0) return;
  if (--writeAccessCount == 0 && isWritable()) openForWriting(false);
}

// Each successful call adds one read use, also when the support was already open, and is to be
// matched by one closeIfUnused. A failed call adds none.
const char* Support_Bloc::openOnce() {
  if (!isOpen) {
    // A failed open is not retried: its message stays the answer.
    if (openError != nullptr) return openError;
    openError = open();
    if (openError != nullptr) return openError;
    // Must be set before the acquire below, which treats a read use of a closed support as a fatal
    // error.
    isOpen = true;
  }
  acquire(SUPPORT_ACCESS_READ);
  return nullptr;
}

void Support_Bloc::closeIfUnused() {
  // With readers left, this gives back one read use and returns at once, because the release may
  // have closed the support. Without readers, an open support is closed directly; the flag is
  // cleared first, so a second call does nothing.
  if (SupportBlocManager::isLocked(identity, SUPPORT_ACCESS_READ)) {
    // The registry closes the device when this was the last reader.
    release(SUPPORT_ACCESS_READ);
    return;
  }
  if (isOpen) {
    isOpen = false;
    close();
  }
}

// ---------------------------------------------------------------------------------------
// Volume name

char* Support_Bloc::getVolumeName() {
  // The label is probed once and then kept until dropVolumeName. The caller gets its own copy to
  // free.
  if (!volumeNameKnown) {
    bool partitionIsVolume = false;
    for (size_t i = 0; i < pathIsOwn.getCount(); i++) {
      if (!pathIsOwn[i]) partitionIsVolume = true;
    }
    if (partitionIsVolume) {
      // The volumes are those of its partitions: the support itself has no label.
      volumeNameKnown = true;
    } else {
      // Probing must not write anything, whatever the driver does.
      bool savedWritable = writable;
      writable = false;
      IO_Driver* driver = nullptr;
      // The driver of an existing mount is preferred. Without one, a new driver is opened only if
      // the support is not in use; if it is, the name stays unknown and a later call tries again.
      // Once a new driver has been asked for, the name counts as known even if none was found, so
      // a fruitless probe is not repeated.
      if (!supportFindSameSupportMount(this, &driver)) {
        driver = nullptr;
        if (!supportIsSupportInUse(this, true)) {
          driver = supportGetDriver(this, 0, nullptr);
          volumeNameKnown = true;
        }
      }
      if (driver != nullptr) {
        free(volumeName);
        volumeName = supportGetVolumeLabel(driver);
        volumeNameKnown = true;
        supportReleaseDriver(driver);
      }
      // Every path through the probe reaches this line; an early return added above would leave
      // the support read-only.
      writable = savedWritable;
    }
  }
  return checkedStrdup(volumeName);
}

// ---------------------------------------------------------------------------------------
// Write window, redirection, kind listers

void Support_Bloc::setWriteWindow(u64 first, u64 count) {
  writeWindowFirst = first;
  writeWindowCount = count;
}

bool Support_Bloc::setRedirection(u64 source, u64 target, u64 count) {
  redirectSource = source;
  redirectTarget = target;
  redirectCount = count;
  // Each start is checked before it is subtracted, so neither the subtraction nor an addition can
  // wrap. With 100 sectors, source 90 and count 10 fit, while count 11 is refused. A refused
  // redirection is switched off by its zero count, which also replaces any earlier one.
  bool inside = source < sectorCount && count <= sectorCount - source &&
                target < sectorCount && count <= sectorCount - target;
  if (!inside) redirectCount = 0;
  return inside;
}

// A kind out of range is ignored, and a second registration replaces the first.
void Support_Bloc::registerKindLister(u32 kind, T_SupportKindLister lister) {
  if (kind < SUPPORT_KIND_COUNT) supportKindListers[kind] = lister;
}

T_SupportKindLister Support_Bloc::getKindLister(u32 kind) {
  return kind < SUPPORT_KIND_COUNT ? supportKindListers[kind] : nullptr;
}
