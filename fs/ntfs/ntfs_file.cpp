/*
 * Moves bytes between a caller's buffer and the selected $DATA stream of one MFT record. The
 * position, the selected name and a modified flag live here, while the record finds, resizes and
 * stores the data. Reads and writes pass through ready() first, so each starts with a cleared
 * driver error, then hand the name and position to the record. Content changes mark the volume
 * dirty beforehand and set the flag, which flush() uses to decide whether the record must be
 * written.
 */
#include "fs/ntfs/ntfs_file.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "foundation/names.h"
#include "fs/ntfs/ntfs_driver.h"
#include "fs/ntfs/ntfs_mft.h"

NTFS_Fichier::NTFS_Fichier(NTFS_MFT* recordIn, u32 mode)
    : Fichier_Driver(recordIn->getDriver(), mode),
      record(recordIn),
      position(0),
      streamName(nullptr),
      streamNameBytes(0),
      modified(0) {}

NTFS_Fichier::~NTFS_Fichier() {
  delete record;
  // The record is deleted in every case, but the name is left allocated while crashing.
  if (!isCrashing()) free(streamName);
}

bool NTFS_Fichier::ready() {
  if (closed) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return false;
  }
  driver->clearError();
  return true;
}

size_t NTFS_Fichier::read(void* buffer, size_t size) {
  if (!ready() || size == 0) return 0;
  u64 n = record->readAttribute(NTFS_AT_DATA, streamName, streamNameBytes, position, size, buffer);
  // Advances by the bytes really read, so a short read leaves the position just after the last
  // one.
  position += n;
  return (size_t)n;
}

size_t NTFS_Fichier::modify(const void* buffer, size_t size) {
  DriverUpdate update(owner());
  if (!ready()) return 0;
  if (openMode < OPEN_MODE_MODIFY || openMode > OPEN_MODE_CREATE) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return 0;
  }
  if (size == 0) return 0;
  // The volume is marked as being changed before its first change.
  if (!owner()->markDirty()) return 0;
  u64 n = record->writeAttribute(NTFS_AT_DATA, streamName, streamNameBytes, position, size, buffer);
  position += n;
  if (n) modified = 1;
  return (size_t)n;
}

size_t NTFS_Fichier::write(const void* buffer, size_t size) {
  DriverUpdate update(owner());
  if (!ready()) return 0;
  if (openMode < OPEN_MODE_APPEND || openMode > OPEN_MODE_CREATE) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return 0;
  }
  if (size == 0) return 0;
  u64 streamSize = getSize();
  // Compared by subtraction because position + size could overflow. With a stream of 100 bytes and
  // position 90, a size of 10 fits and goes to modify(); a size of 30 does not.
  if (position <= streamSize && size <= streamSize - position) return modify(buffer, size);
  if (position == ~0ull) {
    driver->setError(27);
    return 0;
  }
  u64 length = size;
  bool cut = false;
  // The end of the write must stay within 64 bits, so the excess is dropped and reported after the
  // rest is written.
  if (length > ~0ull - position) {
    length = ~0ull - position;
    cut = true;
  }
  if (!owner()->markDirty()) return 0;
  // The bytes over the old content are changed in place first, and the stream grows only
  // from its end: a write that stops part-way keeps the old bytes past the place it
  // reached, and the old size.
  u64 over = position < streamSize ? streamSize - position : 0;
  if (over > length) over = length;
  if (over) {
    // For 30 bytes at 90 in a 100-byte stream, over is 10: modify() moves the position to 100,
    // then the other 20 bytes are added there.
    size_t done = modify(buffer, (size_t)over);
    if (done < over) return done;
  }
  u64 n = record->writeAttributeGrow(NTFS_AT_DATA, streamName, streamNameBytes, position, length - over,
                                     (const u8*)buffer + over);
  // An error from the growth itself takes precedence over the one for the shortened length.
  if (cut && driver->getError() == 0) driver->setError(27);
  position += n;
  if (n) modified = 1;
  return (size_t)(over + n);
}

bool NTFS_Fichier::seek(u64 to) {
  if (!ready()) return false;
  // A position equal to the size is accepted, so that a following write can extend the stream.
  if (to > record->attributeDataSize(NTFS_AT_DATA, streamName, streamNameBytes)) {
    driver->setError(IO_ERROR_SEEK_PAST_END);
    return false;
  }
  position = to;
  return true;
}

u64 NTFS_Fichier::getSize() {
  if (!ready()) return 0;
  return record->attributeDataSize(NTFS_AT_DATA, streamName, streamNameBytes);
}

u64 NTFS_Fichier::getPosition() {
  if (!ready()) return 0;
  return position;
}

bool NTFS_Fichier::truncate() {
  DriverUpdate update(owner());
  if (!ready()) return false;
  if (openMode < OPEN_MODE_APPEND || openMode > OPEN_MODE_CREATE) {
    driver->setError(IO_ERROR_OPEN_MODE);
    return false;
  }
  if (!owner()->markDirty()) return false;
  position = 0;
  u64 n = record->setAttributeValue(NTFS_AT_DATA, streamName, streamNameBytes, 0, nullptr);
  // Set before the result is checked, so that even a partial change is written at the next flush.
  modified = 1;
  // Saved before the size is queried, so the error reported is the one from emptying the stream.
  u32 code = driver->getError();
  u64 left = record->attributeDataSize(NTFS_AT_DATA, streamName, streamNameBytes);
  if (n != 0 || left != 0) {
    driver->setError(code ? code : NTFS_ERROR_FILE_SIZE);
    return false;
  }
  if (code) {
    driver->setError(code);
    return false;
  }
  return true;
}

bool NTFS_Fichier::flush() {
  DriverUpdate update(owner());
  if (!Fichier_Driver::flush()) return false;
  if (!modified) return true;
  if (!record->write()) {
    // The flag stays set after a failed write, so a later flush tries again.
    owner()->markInconsistent();
    return false;
  }
  modified = 0;
  return true;
}

u64 NTFS_Fichier::getStreamCount() {
  BasicArray<NTFS_MFT::T_AttributeName>* names = record->listAttributeNames(NTFS_AT_DATA);
  u64 count = names ? names->getCount() : 0;
  delete names;
  return count;
}

bool NTFS_Fichier::streamAt(u64 index, const u8** name, u64* bytes) {
  BasicArray<NTFS_MFT::T_AttributeName>* names = record->listAttributeNames(NTFS_AT_DATA);
  // An odd byte length is refused because UTF-16 names take two bytes per unit.
  bool ok = names && index < names->getCount() && ((*names)[index].bytes & 1) == 0;
  if (ok) {
    *name = (*names)[index].name;
    *bytes = (*names)[index].bytes;
  } else {
    driver->setError(EINVAL);
  }
  delete names;
  return ok;
}

char* NTFS_Fichier::getStreamName(u64 index) {
  if (!ready()) return nullptr;
  const u8* name = nullptr;
  u64 bytes = 0;
  // The unnamed stream also gives null, since it has no name to return.
  if (!streamAt(index, &name, &bytes) || bytes == 0) return nullptr;
  u64 units = bytes / 2;
  u16* copy = (u16*)allocateMemory(bytes);
  for (u64 i = 0; i < units; i++) copy[i] = ntfsGet16(name + 2 * i);
  // Room for six characters per unit plus the terminator: a 5-unit name gets 31 bytes.
  char* text = (char*)allocateMemory(6 * units + 1);
  escapeNameUtf16(copy, units, false, false, text);
  free(copy);
  return text;
}

u64 NTFS_Fichier::getStreamSize(u64 index) {
  if (!ready()) return 0;
  const u8* name = nullptr;
  u64 bytes = 0;
  if (!streamAt(index, &name, &bytes)) return 0;
  return record->attributeDataSize(NTFS_AT_DATA, name, bytes);
}

bool NTFS_Fichier::openStream(const char* name) {
  if (!ready()) return false;
  u8* units = nullptr;
  u64 bytes = 0;
  if (name && *name) {
    size_t length = strlen(name);
    u16* decoded = (u16*)allocateMemory((u64)length * 2);
    u64 count = 0;
    nameToUtf16(name, decoded, &count, nullptr);
    bytes = count * 2;
    units = (u8*)allocateMemory(bytes ? bytes : 1);
    for (u64 i = 0; i < count; i++) ntfsPut16(units + 2 * i, decoded[i]);
    free(decoded);
    // A name that decodes to no units selects the unnamed stream, as a null or empty one does.
    if (bytes == 0) {
      free(units);
      units = nullptr;
    }
  }
  // Looked up before the old name is released, so a missing stream leaves the current selection
  // and position unchanged.
  if (units && !record->findAttribute(NTFS_AT_DATA, units, bytes)) {
    free(units);
    driver->setError(IO_ERROR_NO_STREAM);
    return false;
  }
  free(streamName);
  streamName = units;
  streamNameBytes = bytes;
  // Selecting a stream acts like opening it: the truncate and create modes empty it, append starts
  // at its end and the others at 0.
  switch (openMode) {
    case OPEN_MODE_TRUNCATE:
    case OPEN_MODE_CREATE:
      return truncate();
    case OPEN_MODE_APPEND:
      position = record->attributeDataSize(NTFS_AT_DATA, streamName, streamNameBytes);
      return true;
    default:
      position = 0;
      return true;
  }
}

bool NTFS_Fichier::setDosAttributes(const T_FileAttributes& attributes) {
  if (!record->setDosAttributes(attributes)) return false;
  // Without the flag, flush() would return without writing the changed attributes.
  modified = 1;
  return true;
}
