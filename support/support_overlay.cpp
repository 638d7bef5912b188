// The configuration overlay: the buffer in front of a support, everything else forwarded.
#include "support/support_overlay.h"

#include <stdlib.h>
#include <string.h>

#include "interfaces/userinterface.h"

// Puts a memory buffer in front of another support: the engine of the base class checks a request
// against the overlay's own geometry, then the raw transfer methods answer it from the buffer or
// pass it to the engine of the support behind. The geometry is therefore held twice, and each
// setter changes both copies. Uses are paired as well: the constructor and each acquire take a
// plain hold on the support behind, which release and the destructor give back, while opening
// takes a separate read use that close returns.
SupportWithConfiguration::SupportWithConfiguration(Support_Bloc* inner_, u64 first, u32 count,
                                                   u8* buffer)
    : Support_Bloc(inner_->getSectorSize(), inner_->getFirstSector(), inner_->getSectorCount(),
                   inner_->getSectorsPerTrack(), inner_->getHeads(), inner_->getCylinders(),
                   inner_->getAccessType(), inner_->getMediaDescriptor(),
                   inner_->getBiosDriveNumber()),
      inner(inner_->acquire(SUPPORT_ACCESS_NONE)),
      configFirst(first),
      configCount(count),
      configBuffer(buffer),
      configBytes((u64)count * inner_->getSectorSize()),
      configActive(false),
      openedWithInner(false) {
  // A null result means success. After a failed opening the overlay is still built, but
  // openedWithInner stays false and no use is given back.
  if (inner->isOpened() && openOnce() == nullptr) {
    openedWithInner = true;
    // openOnce took a read use on top of the creator's: the creator keeps one of each.
    release(SUPPORT_ACCESS_NONE);
  }
}

SupportWithConfiguration::~SupportWithConfiguration() {
  // Deleted by its last release: an overlay still open gives back the read use it holds
  // of the support behind, or that support would never be closed.
  if (isOpen) {
    isOpen = false;
    close();
  }
  // This may delete the support behind, so it has to come after close, which still calls into it.
  inner->release(SUPPORT_ACCESS_NONE);
  free(configBuffer);
}

// ---------------------------------------------------------------------------------------
// Uses: every use of the overlay holds the support behind alive.

const Support_Bloc* SupportWithConfiguration::acquireConst(u32 mode) const {
  Support_Bloc::acquireConst(mode);
  // The mode is counted on the overlay alone. The support behind gets a plain hold, so a write use
  // of the overlay does not show as a write use there.
  inner->acquireConst(SUPPORT_ACCESS_NONE);
  return this;
}

Support_Bloc* SupportWithConfiguration::acquire(u32 mode) {
  Support_Bloc::acquire(mode);
  inner->acquire(SUPPORT_ACCESS_NONE);
  return this;
}

bool SupportWithConfiguration::release(u32 mode) {
  // The last release deletes the overlay, whose destructor gives back its own hold.
  Support_Bloc* behind = inner;
  // The pointer is copied before this call because the member is gone once the overlay is deleted.
  // After one acquire, the first release returns false and gives back one hold here; the second
  // deletes the overlay, and the destructor gives back the other.
  bool deleted = Support_Bloc::release(mode);
  if (!deleted) behind->release(SUPPORT_ACCESS_NONE);
  return deleted;
}

bool SupportWithConfiguration::isOnSupport(const Support_Bloc* other) const {
  if (other != nullptr && identitiesEqual(identity, other->getIdentity())) return true;
  return inner->isOnSupport(other);
}

// ---------------------------------------------------------------------------------------
// Forwarded queries

BasicArray<Support_Bloc::T_HeadsSectorsNumber> SupportWithConfiguration::getHeadsSectorsList()
    const {
  return inner->getHeadsSectorsList();
}

BasicArray<Support_Bloc*> SupportWithConfiguration::getChildren(u8* selectedByOptions) {
  return inner->getChildren(selectedByOptions);
}

char* SupportWithConfiguration::getText(u32 index) const { return inner->getText(index); }

void SupportWithConfiguration::fillDescription(T_SupportDescription* description) const {
  inner->fillDescription(description);
}

void SupportWithConfiguration::selectInOptions() { inner->selectInOptions(); }

// False also makes maxTransferSectors pass the whole request down as one chunk and keeps readChunk
// from using its bounce buffer; the engine behind takes both decisions.
bool SupportWithConfiguration::canRetrySectorBySector() const { return false; }

char* SupportWithConfiguration::sectorNumberText(u64 sector) const {
  return inner->sectorNumberText(sector);
}

const Support_Bloc* SupportWithConfiguration::lowerSupport() const { return inner; }

// mediumOf adds 0 times the sector size for this step, so with 512-byte sectors, sector 100 is
// byte 51200 from the start of either support.
u64 SupportWithConfiguration::sectorOnLowerSupport() const { return 0; }

// ---------------------------------------------------------------------------------------
// Checks: the overlay's own first, then those of the support behind.

char* SupportWithConfiguration::checkRestoreTarget(const StringArray* names) const {
  char* message = Support_Bloc::checkRestoreTarget(names);
  // The first message wins and the second check is then not run: each message is heap text the
  // caller frees, and only one can be returned.
  return message != nullptr ? message : inner->checkRestoreTarget(names);
}

bool SupportWithConfiguration::isWritable() const {
  return Support_Bloc::isWritable() && inner->isWritable();
}

char* SupportWithConfiguration::checkCreateFile(const char* path) const {
  char* message = Support_Bloc::checkCreateFile(path);
  return message != nullptr ? message : inner->checkCreateFile(path);
}

// ---------------------------------------------------------------------------------------
// Host paths and geometry: the support behind first, then the overlay's copy.

void SupportWithConfiguration::addMount(u32 mountNumber) {
  inner->addMount(mountNumber);
  Support_Bloc::addMount(mountNumber);
}

void SupportWithConfiguration::removeMount(u32 mountNumber) {
  inner->removeMount(mountNumber);
  Support_Bloc::removeMount(mountNumber);
}

void SupportWithConfiguration::addPath(const char* path, bool own) {
  inner->addPath(path, own);
  Support_Bloc::addPath(path, own);
}

void SupportWithConfiguration::removePath(const char* path) {
  inner->removePath(path);
  Support_Bloc::removePath(path);
}

char* SupportWithConfiguration::forgetVolumeName() {
  // Both remembered names must go, but only one text can be returned, so the overlay's own is
  // freed here.
  free(Support_Bloc::forgetVolumeName());
  return inner->forgetVolumeName();
}

void SupportWithConfiguration::setSectorCount(u64 count) {
  // The base copy must follow, since transfer checks each request against the overlay's own
  // sectorCount before it gets here.
  inner->setSectorCount(count);
  Support_Bloc::setSectorCount(count);
}

void SupportWithConfiguration::setSectorsPerTrack(u64 count) {
  inner->setSectorsPerTrack(count);
  Support_Bloc::setSectorsPerTrack(count);
}

void SupportWithConfiguration::setHeads(u64 count) {
  inner->setHeads(count);
  Support_Bloc::setHeads(count);
}

void SupportWithConfiguration::setCylinders(u64 count) {
  inner->setCylinders(count);
  Support_Bloc::setCylinders(count);
}

void SupportWithConfiguration::setSectorSize(u16 size) {
  inner->setSectorSize(size);
  Support_Bloc::setSectorSize(size);
}

// ---------------------------------------------------------------------------------------
// Transfers

bool SupportWithConfiguration::readRawSectors(u64 sector, u32 count, void* buffer,
                                              T_SectorReporter reporter) {
  if (pollTransferCancel()) {
    noteTransferCancelled();
    return false;
  }
  // The differences cannot wrap, unlike a sum of sector and count. With configFirst 0 and
  // configCount 8, a read of 2 sectors from sector 6 fits the 2 that are left and is served here;
  // a read of 3 goes to the support behind.
  if (configActive && configBuffer != nullptr && sector >= configFirst &&
      sector - configFirst < configCount && count <= configCount - (sector - configFirst)) {
    u64 offset = (sector - configFirst) * sectorSize;
    u64 bytes = (u64)count * sectorSize;
    // Guards the buffer after setSectorSize: one configured sector of 512 bytes cannot serve a
    // 4096-byte read, which then goes to the support behind.
    if (offset <= configBytes && bytes <= configBytes - offset) {
      memcpy(buffer, configBuffer + offset, (size_t)bytes);
      return true;
    }
  }
  return inner->readSectors(sector, count, buffer, reporter);
}

bool SupportWithConfiguration::writeRawSectors(u64 sector, u32 count, const void* buffer,
                                               T_SectorReporter reporter) {
  if (pollTransferCancel()) {
    noteTransferCancelled();
    return false;
  }
  // The nested write finds writingMedium already set to the same medium and leaves relayWrite to
  // the overlay's engine, so the drivers of both supports hear of the range once.
  return inner->writeSectors(sector, count, buffer, reporter);
}

// ---------------------------------------------------------------------------------------
// Open and close: those of the support behind.

const char* SupportWithConfiguration::open() { return inner->openOnce(); }

// Gives back the read use that open took of the support behind, so the two calls must stay paired.
void SupportWithConfiguration::close() { inner->closeIfUnused(); }

void SupportWithConfiguration::keepDeviceOpen(bool keep) { inner->keepDeviceOpen(keep); }
