// Memory pools, their placement allocation and the pool-aware delete behind the global
// operator delete, and aligned buffers.
#include "foundation/mempool.h"

#include "foundation/calltrace.h"

#include <stdint.h>
#include <stdlib.h>

#include <new>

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

MemPool::MemPool(size_t requested) : block(nullptr), size(0), used(0) {
  if ((u64)requested < MEMPOOL_MAX_SIZE) {
    block = (u8*)malloc(requested + 7);
    if (block) size = requested;
  }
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
  return pool;
}

void* MemPool::allocate(size_t n) {
  if (n > (size_t)-1 - 7) return nullptr;
  size_t rounded = (n + 7) & ~(size_t)7;
  if (size < rounded || used > size - rounded) return nullptr;
  u8* piece = block + used;
  used += rounded;
  return piece;
}

static bool insideLivePool(const void* p) {
  if (!registry) return false;
  size_t n = registry->getCount();
  MemPool** pools = registry->getArray();
  for (size_t i = 0; i < n; i++)
    if (pools[i] && pools[i]->contains(p)) return true;
  return false;
}

QV_NO_TRACE void poolAwareDelete(void* p) noexcept {
  if (!p) return;
  if (insideLivePool(p)) return;
  if (!isCrashing()) free(p);
}

void* operator new(size_t n, MemPool* pool) {
  if (pool) {
    void* piece = pool->allocate(n);
    if (piece) return piece;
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
