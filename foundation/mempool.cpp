// Memory pools, their placement allocation and the pool-aware delete behind the global
// operator delete, and aligned buffers.
#include "foundation/mempool.h"

#include "foundation/calltrace.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "foundation/memory.h"

// The registry is built on first use in static storage: deletes run long before and after
// the program's static objects live (start-up of other modules, exit), and they must find a
// registry that is either absent or whole. Its block is given back when the last pool goes.
typedef BasicArray<MemPool*, MemPool* const> T_PoolRegistry;
alignas(T_PoolRegistry) static unsigned char registryStorage[sizeof(T_PoolRegistry)];
static T_PoolRegistry* registry = nullptr;

T_PoolRegistry& memPoolRegistry() {
  if (!registry) registry = new (registryStorage) T_PoolRegistry;
  return *registry;
}

MemPool* MemPool::create(size_t size) {
  if (size == 0) return nullptr;
  MemPool* pool = new MemPool(size);
  if (!pool->block) {
    delete pool;
    return nullptr;
  }
  return pool;
}

MemPool::MemPool(size_t requested)
    : block(nullptr), size(0), used(0), destroyEach(false), overflowed(false),
      placedScreenObjects(0), populated(0) {
  if ((u64)requested < MEMPOOL_MAX_SIZE) {
    block = (u8*)malloc(requested + 7);
    if (block) size = requested;
  }
  // A small pool's few pages are not worth a call.
  if (size < kPopulateMinimum) populated = size;
  memPoolRegistry().add(this);
}

MemPool::~MemPool() {
  T_PoolRegistry& pools = memPoolRegistry();
  pools.remove(findIndex(pools, this));
  if (!isCrashing()) free(block);
  block = nullptr;
}

MemPool* MemPool::reset(MemPool* pool) {
  if (!pool || !pool->block) return pool;
  pool->used = (size_t)((8 - ((uintptr_t)pool->block & 7)) & 7);
  pool->destroyEach = false;
  pool->overflowed = false;
  pool->placedScreenObjects = 0;
  return pool;
}

void* MemPool::allocate(size_t n) {
  if (n > (size_t)-1 - 7) return nullptr;
  size_t rounded = (n + 7) & ~(size_t)7;
  if (size < rounded || used > size - rounded) return nullptr;
  u8* piece = block + used;
  used += rounded;
  if (used > populated) populateAhead();
  return piece;
}

// A structure window fills a pool of a hundred megabytes or more in a fraction of a second:
// faulting each page in on its first store was a third of the time to open such a window.
// The kernel brings the next pages in at once (the same zeroed pages, without the faults);
// where it cannot (another system, an older kernel) the pages come as they are touched.
void MemPool::populateAhead() {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
  uintptr_t from = ((uintptr_t)block + populated) & ~(page - 1);
  size_t end = used + kPopulateStep < size ? used + kPopulateStep : size;
  uintptr_t to = ((uintptr_t)block + end) & ~(page - 1);
  if (to > from && madvise((void*)from, to - from, MADV_POPULATE_WRITE) == 0) {
    populated = end;
    return;
  }
#endif
  populated = size;
}

static thread_local MemPool* openPool = nullptr;

QV_NO_TRACE MemPool* livePoolHolding(const void* p) {
  if (openPool && openPool->contains(p)) return openPool;
  if (!registry) return nullptr;
  size_t n = registry->getCount();
  MemPool** pools = registry->getArray();
  for (size_t i = 0; i < n; i++)
    if (pools[i] && pools[i]->contains(p)) return pools[i];
  return nullptr;
}

static bool insideLivePool(const void* p) { return livePoolHolding(p) != nullptr; }

QV_NO_TRACE void noteBlockKeptBy(const void* object, const void* block) {
  if (!block || insideLivePool(block)) return;
  if (MemPool* pool = livePoolHolding(object)) pool->destroyEach = true;
}

QV_NO_TRACE void noteScreenObjectPlaced(const void* p) {
  if (MemPool* pool = livePoolHolding(p)) pool->placedScreenObjects++;
}

char* copyTextNear(const void* owner, const char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text) + 1;
  MemPool* pool = livePoolHolding(owner);
  char* copy = pool ? (char*)pool->allocate(n) : nullptr;
  if (!copy) {
    copy = (char*)allocateMemory(n);
    if (pool) pool->destroyEach = pool->overflowed = true;
  }
  memcpy(copy, text, n);
  return copy;
}

PoolFillScope::PoolFillScope(MemPool* pool) : previous(openPool) { openPool = pool; }
PoolFillScope::~PoolFillScope() { openPool = previous; }

QV_NO_TRACE void* arrayBlockFromOpenPool(const void* array, u64 bytes) {
  MemPool* pool = openPool;
  if (!pool || !pool->contains(array) || bytes > MEMPOOL_MAX_SIZE) return nullptr;
  void* block = pool->allocate(size_t(bytes));
  if (!block) pool->overflowed = true;
  return block;
}

QV_NO_TRACE bool arrayBlockInLivePool(const void* block) { return insideLivePool(block); }

QV_NO_TRACE void arrayBlockOnHeap(const void* array) {
  if (MemPool* pool = livePoolHolding(array)) pool->destroyEach = true;
}

QV_NO_TRACE void poolAwareDelete(void* p) noexcept {
  if (!p) return;
  if (MemPool* pool = livePoolHolding(p)) {
    // Taken apart piece by piece from here on: whatever the rest owns is given back by its
    // destructors, not by the pool.
    pool->destroyEach = true;
    return;
  }
  if (!isCrashing()) free(p);
}

void* operator new(size_t n, MemPool* pool) {
  if (pool) {
    void* piece = pool->allocate(n);
    if (piece) return piece;
    pool->destroyEach = pool->overflowed = true;
  }
  return allocateMemory(n);
}
void* operator new[](size_t n, MemPool* pool) { return operator new(n, pool); }
void operator delete(void* p, MemPool*) noexcept { poolAwareDelete(p); }
void operator delete[](void* p, MemPool*) noexcept { poolAwareDelete(p); }

AlignedBuffer::AlignedBuffer(size_t size, size_t alignment) : raw(nullptr), aligned(nullptr) {
  u64 s = (u64)size;
  u64 a = (u64)alignment;
  if (a == 0 || s > 0x7FFFFFBEull || a > 0x7FFFFFBFull - s || (a & (a - 1)) != 0)
    fatalError("function not implemented", FATAL_CALL_TREE, 1);
  raw = (u8*)allocateMemory(s + a - 1);
  aligned = (u8*)(((uintptr_t)raw + (uintptr_t)(a - 1)) & ~(uintptr_t)(a - 1));
}

AlignedBuffer::~AlignedBuffer() {
  if (raw && !isCrashing()) free(raw);
}
