// Memory pools, aligned buffers, and the program's global operator new and delete: every
// object comes from the checked allocator, and a delete of memory inside a live pool frees
// nothing.
#include "foundation/mempool.h"

#include <stdint.h>
#include <stdlib.h>

#include <new>

#include "foundation/memory.h"

// Zero-initialised before any constructor runs, so a delete during start-up or after the
// registry's destruction simply finds no pool.
BasicArray<MemPool*, MemPool* const> memPoolRegistry;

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
  memPoolRegistry.add(this);
}

MemPool::~MemPool() {
  size_t index = findIndex(memPoolRegistry, this);
  memPoolRegistry.remove(index);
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
  size_t n = memPoolRegistry.getCount();
  MemPool** pools = memPoolRegistry.getArray();
  for (size_t i = 0; i < n; i++)
    if (pools[i] && pools[i]->contains(p)) return true;
  return false;
}

// The one deallocation of the program.
static void poolAwareDelete(void* p) noexcept {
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

void* operator new(size_t n) { return allocateMemory(n); }
void* operator new[](size_t n) { return allocateMemory(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocateMemory(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocateMemory(n); }
void* operator new(size_t n, std::align_val_t a) { return allocateAlignedMemory(n, (u64)a); }
void* operator new[](size_t n, std::align_val_t a) { return allocateAlignedMemory(n, (u64)a); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAlignedMemory(n, (u64)a); }
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAlignedMemory(n, (u64)a); }

void operator delete(void* p) noexcept { poolAwareDelete(p); }
void operator delete[](void* p) noexcept { poolAwareDelete(p); }
void operator delete(void* p, size_t) noexcept { poolAwareDelete(p); }
void operator delete[](void* p, size_t) noexcept { poolAwareDelete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { poolAwareDelete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { poolAwareDelete(p); }
void operator delete(void* p, std::align_val_t) noexcept { poolAwareDelete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { poolAwareDelete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { poolAwareDelete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { poolAwareDelete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { poolAwareDelete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { poolAwareDelete(p); }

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
