// Memory pools (one block, objects placed in 8-byte pieces, given back as a whole) and
// aligned buffers for direct sector transfers. The global operator delete knows every live
// pool and leaves memory inside one alone, so pooled objects are deleted the ordinary way.
#ifndef QV_FOUNDATION_MEMPOOL_H
#define QV_FOUNDATION_MEMPOOL_H

#include "foundation/arrays.h"
#include "foundation/types.h"

// Requests at or above this size get no block.
#define MEMPOOL_MAX_SIZE 0x7FFFFFB8ull

class MemPool {
 public:
  // A new pool, or null when size is 0 or no block could be had.
  static MemPool* create(size_t size);
  explicit MemPool(size_t size);
  ~MemPool();
  // Forgets every piece handed out; null (and a pool without block) are left as they are.
  static MemPool* reset(MemPool* pool);
  // The next piece of n bytes rounded up to 8, or null when the pool cannot serve it.
  void* allocate(size_t n);
  // True when p lies inside the pool's pieces.
  bool contains(const void* p) const { return block && (const u8*)p >= block && (const u8*)p < block + size; }

  u8* block;
  size_t size;
  size_t used;
  // Set once an object in the pool owns heap memory, took a piece that fell to the heap, or
  // was deleted by itself: its owner must then destroy the objects one by one, where it may
  // otherwise give them back whole with the pool.
  bool destroyEach;
  // A request found the block full since it was created or reset.
  bool overflowed;
  // Screen objects constructed inside the pool since it was created or reset.
  u64 placedScreenObjects;

 private:
  // The pages of the block up to this offset are in memory: a large pool brings its pages
  // in a few megabytes at a time ahead of its pieces, in one call, where each page taken
  // first by a store would cost a fault of its own (see populateAhead).
  size_t populated;
  void populateAhead();
  static constexpr size_t kPopulateMinimum = size_t(4) << 20;
  static constexpr size_t kPopulateStep = size_t(2) << 20;
  MemPool(const MemPool&) = delete;
  MemPool& operator=(const MemPool&) = delete;
};

// While it lives, arrays placed inside the pool take their small blocks from it (see
// arrays.h); scopes nest, the innermost pool serving.
class PoolFillScope {
 public:
  explicit PoolFillScope(MemPool* pool);
  ~PoolFillScope();

 private:
  MemPool* previous;
  PoolFillScope(const PoolFillScope&) = delete;
  PoolFillScope& operator=(const PoolFillScope&) = delete;
};

// The live pool whose block holds p, or null.
MemPool* livePoolHolding(const void* p);
// An object that keeps block: when the object lies in a live pool and block does not, that
// pool's objects must be destroyed one by one.
void noteBlockKeptBy(const void* object, const void* block);
// A screen object constructed at p: counted by the live pool that holds it.
void noteScreenObjectPlaced(const void* p);
// A copy of text in the live pool that holds owner when it has room, else on the heap (null
// for null); either way given back through poolAwareDelete.
char* copyTextNear(const void* owner, const char* text);

// Every pool that exists, in order of creation.
BasicArray<MemPool*, MemPool* const>& memPoolRegistry();

// The one deallocation of the program (every form of the global operator delete): nothing
// for null or for memory inside a live pool, nothing while crashing, else free.
void poolAwareDelete(void* p) noexcept;

// Placement in a pool; a full pool, a pool without block or a null pool falls back to the
// checked allocator.
void* operator new(size_t n, MemPool* pool);
void* operator new[](size_t n, MemPool* pool);
void operator delete(void* p, MemPool* pool) noexcept;
void operator delete[](void* p, MemPool* pool) noexcept;

// A heap buffer whose usable start is aligned to a power of two; bad arguments end the
// program ("function not implemented").
class AlignedBuffer {
 public:
  AlignedBuffer(size_t size, size_t alignment);
  ~AlignedBuffer();

  u8* raw;
  u8* aligned;

 private:
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
};

#endif
