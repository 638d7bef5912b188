// Non-resident attributes: construction checks, the chain of pieces, sizes, compression
// units and the read path.
#include "fs/ntfs/ntfs_nonresident.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/memory.h"
#include "fs/ntfs/ntfs_driver.h"
#include "fs/ntfs/ntfs_lznt1.h"
#include "fs/ntfs/ntfs_mft.h"

namespace {

// Units larger than this are not made by any NTFS implementation; refusing them keeps a
// crafted exponent from asking the allocator for gigabytes.
const u32 maxUnitBytes = 0x4000000;

}  // namespace

// Checks the header before anything relies on it. When *failed is set the object is fit only for
// deletion, as runs may be null.
NTFS_AttributNonResident::NTFS_AttributNonResident(const u8* bytes, NTFS_MFT* record,
                                                   bool* failed)
    : NTFS_Attribut(bytes, record, failed),
      nonResidentHeader(header),
      runs(nullptr),
      firstPiece(nullptr),
      nextPiece(nullptr) {
  if (*failed) return;
  u32 length = recordLength();
  if (length < 64) {
    setError(NTFS_ERROR_ATTRIBUTE_SIZE);
    *failed = true;
    return;
  }
  NTFS_Driver* d = driver();
  u64 cluster = d ? d->blockSize() : 0;
  // Only a piece that starts at VCN 0 carries sizes, so later pieces skip this test. With clusters
  // of 4096, a value of 10000 bytes passes with 12288 allocated and fails with 10240.
  if (startVcn() == 0) {
    u64 allocated = ntfsGet64(header + 40);
    u64 data = ntfsGet64(header + 48);
    if (allocated < data || cluster == 0 || allocated % cluster != 0) {
      setError(NTFS_ERROR_DATA_SIZE);
      *failed = true;
      return;
    }
  }
  u32 pairs = mappingPairsOffset();
  bool bad = pairs < 64 || pairs > length;
  if (!bad && nameLength() != 0)
    bad = nameOffset() < 64 || (u64)nameOffset() + 2ull * nameLength() > pairs;
  if (bad) {
    setError(NTFS_ERROR_ATTRIBUTE_DEFINITION);
    *failed = true;
    return;
  }
  runs = new NTFS_RunList();
  u32 error = 0;
  NTFS_DataRun::decodeList(*runs, header + pairs, length - pairs, &error);
  if (error) {
    setError(error);
    delete runs;
    runs = nullptr;
    *failed = true;
    return;
  }
  u64 total = NTFS_DataRun::totalClusters(*runs);
  // The runs must cover exactly the VCN range of the piece. An empty value has start 0 and last
  // VCN ~0, so the sum wraps to 0 and agrees with an empty run list.
  if (total == ~0ull || total != lastVcn() - startVcn() + 1) {
    setError(NTFS_ERROR_DATA_SIZE);
    *failed = true;
  }
}

NTFS_AttributNonResident::~NTFS_AttributNonResident() { delete runs; }

u64 NTFS_AttributNonResident::lastVcn() const { return ntfsGet64(nonResidentHeader + 24); }
u16 NTFS_AttributNonResident::mappingPairsOffset() const { return ntfsGet16(nonResidentHeader + 32); }
u16 NTFS_AttributNonResident::compressionUnitExponent() const {
  return ntfsGet16(nonResidentHeader + 34);
}

// The compressed size takes bytes 64 to 71, so it is present only when the mapping pairs, and the
// name if there is one, begin at 72 or later.
bool NTFS_AttributNonResident::hasCompressedSizeField() const {
  u32 smaller = mappingPairsOffset();
  if (nameLength() != 0 && nameOffset() < smaller) smaller = nameOffset();
  return smaller > 71;
}

// Clamped, not cut to 32 bits: NTFS_MFT::write compares the result with the record length, and a
// wrapped value could look small enough to fit.
u32 NTFS_AttributNonResident::encodedSize() {
  u64 size = (u64)mappingPairsOffset() + NTFS_DataRun::encodedListSize(*runs);
  return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)size;
}

// The fixed header and the name are copied, while the mapping pairs are built anew from runs; the
// pairs still held in header are ignored. The target needs room for encodedSize() bytes.
void NTFS_AttributNonResident::encode(u8* out) {
  memcpy(out, header, mappingPairsOffset());
  NTFS_DataRun::encodeList(*runs, out + mappingPairsOffset());
}

u64 NTFS_AttributNonResident::startVcn() { return ntfsGet64(nonResidentHeader + 16); }

u64 NTFS_AttributNonResident::pieceClusterCount() { return lastVcn() - startVcn() + 1; }

u64 NTFS_AttributNonResident::dataSize() {
  if (firstPiece) return firstPiece->dataSize();
  return ntfsGet64(header + 48);
}

u64 NTFS_AttributNonResident::initializedSize() {
  if (firstPiece) return firstPiece->initializedSize();
  // A later piece not yet linked to its first has no sizes of its own, so its whole cluster range
  // counts.
  if (startVcn() != 0) return pieceClusterCount() * driver()->blockSize();
  return ntfsGet64(header + 56);
}

u64 NTFS_AttributNonResident::compressedSize() {
  if (firstPiece) return firstPiece->compressedSize();
  if (startVcn() != 0) return pieceClusterCount() * driver()->blockSize();
  if (isCompressedOrSparse() && hasCompressedSizeField()) return ntfsGet64(header + 64);
  return ntfsGet64(header + 40);
}

u64 NTFS_AttributNonResident::allocatedSize() {
  if (firstPiece) return firstPiece->allocatedSize();
  if (startVcn() != 0) return pieceClusterCount() * driver()->blockSize();
  return ntfsGet64(header + 40);
}

void NTFS_AttributNonResident::setSizes(u64 data, u64 initialized) {
  if (firstPiece) {
    firstPiece->setSizes(data, initialized);
    return;
  }
  ntfsPut64(header + 48, data);
  ntfsPut64(header + 56, initialized);
}

// Gives the runs of the whole chain when a linked piece is asked, in a new list that the caller
// must delete. Null means the runs could not be joined.
NTFS_RunList* NTFS_AttributNonResident::dataRuns() {
  if (firstPiece) return firstPiece->dataRuns();
  NTFS_RunList* list = new NTFS_RunList();
  for (NTFS_AttributNonResident* piece = this; piece; piece = piece->nextPiece) {
    if (!NTFS_DataRun::appendAll(*list, *piece->runs)) {
      delete list;
      setError(27);
      return nullptr;
    }
  }
  return list;
}

// Moves this piece and those after it, each keeping its length. Pieces 0-9 and 10-14 moved to 100
// become 100-109 and 110-114.
void NTFS_AttributNonResident::setStartVcn(u64 vcn) {
  for (NTFS_AttributNonResident* piece = this; piece; piece = piece->nextPiece) {
    u64 last = piece->lastVcn() + (vcn - piece->startVcn());
    ntfsPut64(piece->nonResidentHeader + 16, vcn);
    ntfsPut64(piece->nonResidentHeader + 24, last);
    vcn = last + 1;
  }
}

// To be called on the first piece, with the others added in VCN order. A piece already in the
// chain, or one that leaves a gap, is refused: after 0-9 only a piece starting at 10 is accepted.
// The links carry no ownership.
bool NTFS_AttributNonResident::linkPiece(NTFS_AttributNonResident* piece) {
  NTFS_AttributNonResident* last = this;
  for (NTFS_AttributNonResident* p = this; p; p = p->nextPiece) {
    if (p == piece) return false;
    last = p;
  }
  if (piece->startVcn() != last->startVcn() + last->pieceClusterCount()) return false;
  last->nextPiece = piece;
  piece->firstPiece = this;
  return true;
}

bool NTFS_AttributNonResident::addCompressedSize(i64 delta) {
  if (firstPiece) return firstPiece->addCompressedSize(delta);
  if (!isCompressedOrSparse() || startVcn() != 0) return true;
  if (hasCompressedSizeField()) {
    // A negative delta works because unsigned addition wraps: adding (u64)-4096 takes 4096 away.
    ntfsPut64(header + 64, ntfsGet64(header + 64) + (u64)delta);
    return true;
  }
  setError(NTFS_ERROR_ATTRIBUTE_SIZE);
  return false;
}

// Changes headers only; the runs and the bytes in the clusters stay as they are. The size field is
// cut from the first piece, while flags and exponent are cleared along the chain.
void NTFS_AttributNonResident::clearCompression() {
  if (!isCompressedOrSparse()) return;
  if (startVcn() == 0 && hasCompressedSizeField()) {
    u32 smaller = mappingPairsOffset();
    if (nameLength() != 0 && nameOffset() < smaller) smaller = nameOffset();
    u32 length = recordLength();
    // The bytes move down before the header is shortened, or the last 8 would be lost. A name at
    // 72 and pairs at 80 end up at 64 and 72, which is why the offsets drop by 8 below.
    if (length > 72) memmove(header + 64, header + 72, length - 72);
    resizeHeader(length - 8);
    if (nameLength() != 0 && nameOffset() >= smaller)
      ntfsPut16(header + 10, (u16)(nameOffset() - 8));
    else
      ntfsPut16(header + 10, 0);
    ntfsPut16(header + 32, (u16)(mappingPairsOffset() - 8));
  }
  for (NTFS_AttributNonResident* piece = this; piece; piece = piece->nextPiece) {
    ntfsPut16(piece->nonResidentHeader + 34, 0);
    piece->setFlags(piece->flags() & ~(NTFS_ATTR_COMPRESSED | NTFS_ATTR_SPARSE));
  }
}

// The base class may replace the header buffer, and the second pointer to it has to follow.
void NTFS_AttributNonResident::resizeHeader(u32 newLength) {
  NTFS_Attribut::resizeHeader(newLength);
  nonResidentHeader = header;
}

// For a compressed attribute the caller owns and frees the buffers it asked for. Otherwise the
// unit is one cluster and the buffer is the driver's, which must not be freed. When the unit is
// refused, nothing has been allocated.
bool NTFS_AttributNonResident::compressionUnit(u32* unitBytes, u32* unitClusters,
                                               u8** compressedData, u8** unitBuffer) {
  NTFS_AttributNonResident* first = firstPiece ? firstPiece : this;
  NTFS_Driver* d = driver();
  u32 cluster = d->blockSize();
  if (compressedData) *compressedData = nullptr;
  if (unitBuffer) *unitBuffer = nullptr;
  if (!(first->flags() & NTFS_ATTR_COMPRESSED)) {
    *unitClusters = 1;
    *unitBytes = cluster;
    if (unitBuffer) *unitBuffer = d->clusterBuffer();
    return true;
  }
  u32 exponent = first->compressionUnitExponent();
  if (exponent > 31) {
    setError(NTFS_ERROR_COMPRESSION_UNIT);
    return false;
  }
  // Clusters of 4096 bytes and an exponent of 4 give units of 65536 bytes and 16 clusters. LZNT1
  // packs chunks of 4096 bytes, hence the test for a multiple.
  u64 bytes = (u64)cluster << exponent;
  if (bytes == 0 || bytes > maxUnitBytes || bytes % 4096 != 0) {
    setError(NTFS_ERROR_COMPRESSION_UNIT);
    return false;
  }
  *unitClusters = 1u << exponent;
  *unitBytes = (u32)bytes;
  if (compressedData) *compressedData = (u8*)allocateMemory(bytes);
  if (unitBuffer) *unitBuffer = (u8*)allocateMemory(bytes);
  return true;
}

// Afterwards the position is either inside a run, with its offset below the run's length, or has a
// null piece, which marks the end of the chain. Callers index the run list on the strength of
// this, so it must follow every move of the offset.
void NTFS_AttributNonResident::advanceRunPosition(T_RunPosition& position) {
  while (position.piece) {
    const NTFS_RunList* list = position.piece->runs;
    if (!list || position.run >= list->getCount()) {
      position.piece = position.piece->nextPiece;
      position.run = 0;
      position.offset = 0;
      continue;
    }
    if (position.offset < (u64)(*list)[position.run]->length) return;
    position.run++;
    position.offset = 0;
  }
}

// Takes one unit, moves the position past it and tells how the unit is stored. With a null list it
// only steps over the unit, as read does while skipping.
u32 NTFS_AttributNonResident::unitRuns(u32 unitClusters, T_RunPosition& position,
                                       NTFS_RunList* list) {
  if (list) list->clear();
  const u32 none = 0xFFFFFFFFu;
  u32 kind = none;
  advanceRunPosition(position);
  u64 taken = 0;
  while (taken < unitClusters) {
    if (!position.piece) {
      setError(NTFS_ERROR_COMPRESSED_CONTENT);
      if (list) list->clear();
      return NTFS_UNIT_FAILURE;
    }
    const NTFS_DataRun* run = (*position.piece->runs)[position.run];
    u64 left = (u64)run->length - position.offset;
    u64 n = left < unitClusters - taken ? left : unitClusters - taken;
    // In a unit of 16 clusters, 5 normal ones followed by 11 of a hole mean compressed, 16 normal
    // ones plain, and 16 of a hole a hole. A unit of one cluster lies in a single run and never
    // comes out as compressed.
    if (run->kind == NTFS_RUN_NORMAL)
      kind = NTFS_UNIT_PLAIN;
    else
      kind = (kind == none || kind == NTFS_UNIT_HOLE) ? NTFS_UNIT_HOLE : NTFS_UNIT_COMPRESSED;
    if (list) {
      i64 lcn = run->kind == NTFS_RUN_NORMAL ? run->lcn + (i64)position.offset : run->lcn;
      if (!NTFS_DataRun::appendRun(*list, NTFS_DataRun(lcn, (i64)n, run->kind))) {
        setError(NTFS_ERROR_ATTRIBUTE_TOO_BIG);
        list->clear();
        return NTFS_UNIT_FAILURE;
      }
    }
    position.offset += n;
    taken += n;
    advanceRunPosition(position);
  }
  return kind;
}

// Fills unitBuffer with the unit's final bytes. The initialized count starts at the beginning of
// the unit; what lies past it is zeroed, even where the clusters hold something else.
bool NTFS_AttributNonResident::inflateUnit(u32 unitBytes, u64 belowInitialized,
                                           u8* compressedData, u8* unitBuffer, u32 unitKind,
                                           NTFS_RunList& unitRunList) {
  u64 t = belowInitialized < unitBytes ? belowInitialized : unitBytes;
  NTFS_Driver* d = driver();
  if (unitKind == NTFS_UNIT_FAILURE) return false;
  if (unitKind == NTFS_UNIT_COMPRESSED) {
    if (!NTFS_DataRun::readAll(unitRunList, compressedData, d)) return false;
    u32 code = lznt1Decompress(unitBytes, compressedData, t, unitBuffer);
    if (code) {
      setError(code);
      return false;
    }
  } else if (!NTFS_DataRun::readAll(unitRunList, unitBuffer, d)) {
    return false;
  }
  if (t < unitBytes) memset(unitBuffer + t, 0, unitBytes - t);
  return true;
}

u64 NTFS_AttributNonResident::read(u64 offset, u64 length, void* buffer) {
  if (firstPiece) return firstPiece->read(offset, length, buffer);
  if (isEncryptedData()) {
    setError(NTFS_ERROR_ENCRYPTED);
    return 0;
  }
  u8* out = (u8*)buffer;
  u64 d = dataSize();
  u64 initialized = initializedSize();
  // Reading exactly at the end gives 0 without an error; only an offset beyond it is an error.
  if (offset > d) {
    setError(IO_ERROR_READ_PAST_END);
    return 0;
  }
  if (offset == d || length == 0) return 0;
  if (offset >= initialized) {
    u64 n = d - offset < length ? d - offset : length;
    memset(out, 0, n);
    return n;
  }
  NTFS_Driver* drv = driver();
  u32 unit = 0, unitClusters = 0;
  u8* compressedData = nullptr;
  u8* unitBuffer = nullptr;
  if (!compressionUnit(&unit, &unitClusters, &compressedData, &unitBuffer)) return 0;
  u64 cluster = drv->blockSize();
  bool compressed = (flags() & NTFS_ATTR_COMPRESSED) != 0;
  // Clusters are read only below the initialized size. With data size 10000, initialized size
  // 6000, offset 5000 and length 9000, n is 1000, and the zeros added at the end make the result
  // 5000.
  u64 limit = initialized < d ? initialized : d;
  u64 n = length < limit - offset ? length : limit - offset;
  u64 r = offset % unit;
  T_RunPosition position = {this, 0, 0};
  advanceRunPosition(position);
  bool failed = false;
  // Passes the units before the offset: 200000 with units of 65536 skips 3 and leaves r at 3392.
  // Units wholly inside one run are passed in one step, while one that crosses runs is walked by
  // unitRuns.
  for (u64 skip = offset / unit; skip > 0;) {
    if (!position.piece) {
      setError(NTFS_ERROR_RUN_CLUSTERS);
      failed = true;
      break;
    }
    const NTFS_DataRun* run = (*position.piece->runs)[position.run];
    u64 left = (u64)run->length - position.offset;
    if (left >= unitClusters) {
      u64 units = left / unitClusters < skip ? left / unitClusters : skip;
      position.offset += units * unitClusters;
      skip -= units;
      advanceRunPosition(position);
    } else {
      if (unitRuns(unitClusters, position, nullptr) == NTFS_UNIT_FAILURE) {
        failed = true;
        break;
      }
      skip--;
    }
  }
  u64 w = 0;
  NTFS_RunList work;
  while (!failed && position.piece && w < n) {
    const NTFS_DataRun* run = (*position.piece->runs)[position.run];
    u64 left = (u64)run->length - position.offset;
    // Whole clusters of an uncompressed value go straight into the caller's buffer, many at a
    // time. A partial first or last cluster, and every compressed unit, goes through the unit
    // buffer below.
    if (!compressed && r == 0 && n - w >= cluster) {
      u64 k = (n - w) / cluster;
      if (k > left) k = left;
      if (k > 0xFFFFFFFFull) k = 0xFFFFFFFFull;
      if (run->kind != NTFS_RUN_NORMAL) {
        memset(out + w, 0, k * cluster);
      } else if (!drv->readBlocks((u64)run->lcn + position.offset, (u32)k, out + w)) {
        // Cluster by cluster again: every cluster before the unreadable one still counts.
        u64 good = 0;
        while (k > 1 && good < k &&
               drv->readBlocks((u64)run->lcn + position.offset + good, 1, out + w + good * cluster))
          good++;
        if (good < k) {
          w += good * cluster;
          failed = true;
          break;
        }
        // Every cluster could be read one at a time: the failure has passed.
        drv->clearError();
      }
      w += k * cluster;
      position.offset += k;
      advanceRunPosition(position);
      continue;
    }
    u32 kind = unitRuns(unitClusters, position, &work);
    if (kind == NTFS_UNIT_FAILURE) {
      failed = true;
      break;
    }
    // The bracket is the start of the unit in the value. At offset 5000 with clusters of 4096, r
    // is 904 and the first unit starts at 4096.
    u64 below = initialized - (offset + w - r);
    if (!inflateUnit(unit, below, compressedData, unitBuffer, kind, work)) {
      failed = true;
      break;
    }
    u64 piece = n - w < unit - r ? n - w : unit - r;
    memcpy(out + w, unitBuffer + r, piece);
    w += piece;
    r = 0;
  }
  if (!isCrashing()) {
    free(compressedData);
    if (unitBuffer != drv->clusterBuffer()) free(unitBuffer);
  }
  if (failed) return w;
  if (w == n) {
    if (initialized < d && initialized < offset + length) {
      u64 end = d - offset < length ? d - offset : length;
      memset(out + w, 0, end - w);
      return end;
    }
    return n;
  }
  // The runs ended before n bytes were delivered; the count still covers what was copied.
  setError(DRIVER_ERROR_READ_INCOMPLETE);
  return w;
}
