// Memory pools, the pool-aware global delete and aligned buffers.
#include <gtest/gtest.h>
#include <stdint.h>
#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <new>
#include <string>
#include <vector>

#include "child_scenario.h"
#include "foundation/mempool.h"
#include "foundation/print.h"

namespace {

bool inRegistry(MemPool* pool) { return findIndex(memPoolRegistry(), pool) < memPoolRegistry().getCount(); }

#ifdef __linux__
// The pages of a large pool are brought in ahead of its pieces, a few megabytes at a time,
// not faulted in one by one as they are first written; the rest of the block is not
// touched before it is used.
TEST(MemPools, ALargePoolBringsItsPagesInAheadOfItsPieces) {
  const size_t size = size_t(64) << 20, page = size_t(sysconf(_SC_PAGESIZE));
#ifdef MADV_POPULATE_WRITE
  void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(probe, MAP_FAILED);
  bool kernelPopulates = madvise(probe, page, MADV_POPULATE_WRITE) == 0;
  munmap(probe, page);
  if (!kernelPopulates) GTEST_SKIP() << "this kernel cannot bring pages in ahead";
#else
  GTEST_SKIP() << "built without MADV_POPULATE_WRITE";
#endif
  MemPool* pool = MemPool::create(size);
  ASSERT_NE(nullptr, pool);
  auto resident = [&](size_t from, size_t length) {
    uintptr_t start = ((uintptr_t)pool->block + from) & ~(uintptr_t)(page - 1);
    size_t pages = (length + page - 1) / page;
    std::vector<unsigned char> v(pages);
    if (mincore((void*)start, pages * page, v.data()) != 0) return size_t(0);
    size_t n = 0;
    for (unsigned char c : v) n += c & 1;
    return n;
  };
  ASSERT_NE(nullptr, pool->allocate(64));
  // The megabyte after the first piece is in memory before anything is written to it.
  EXPECT_EQ(resident(page, size_t(1) << 20), (size_t(1) << 20) / page);
  EXPECT_EQ(resident(size - (size_t(8) << 20), size_t(8) << 20), 0u);
  // Pieces taken to the middle, none written: every page they cover is in memory, the
  // end's still not.
  for (size_t taken = 64; taken < size / 2; taken += 4096) pool->allocate(4096);
  size_t covered = pool->used & ~(page - 1);
  EXPECT_EQ(resident(0, covered), covered / page);
  EXPECT_EQ(resident(size - (size_t(8) << 20), size_t(8) << 20), 0u);
  delete pool;
}
#endif

TEST(MemPools, CreationAndRegistry) {
  EXPECT_EQ(nullptr, MemPool::create(0));
  size_t before = memPoolRegistry().getCount();
  EXPECT_EQ(nullptr, MemPool::create(MEMPOOL_MAX_SIZE));
  EXPECT_EQ(before, memPoolRegistry().getCount());
  EXPECT_EQ(nullptr, MemPool::reset(nullptr));

  MemPool* a = MemPool::create(64);
  MemPool* b = MemPool::create(64);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(before + 2, memPoolRegistry().getCount());
  EXPECT_EQ(a, memPoolRegistry()[before]);
  EXPECT_EQ(b, memPoolRegistry()[before + 1]);
  delete a;
  EXPECT_FALSE(inRegistry(a));
  EXPECT_TRUE(inRegistry(b));
  delete b;
  EXPECT_EQ(before, memPoolRegistry().getCount());

  // A pool that got no block still registers, and serves everything from the heap.
  MemPool empty(MEMPOOL_MAX_SIZE);
  EXPECT_EQ(nullptr, empty.block);
  EXPECT_EQ(0u, empty.size);
  EXPECT_TRUE(inRegistry(&empty));
  EXPECT_EQ(&empty, MemPool::reset(&empty));
  int* fromHeap = new (&empty) int(5);
  EXPECT_EQ(5, *fromHeap);
  delete fromHeap;
}

struct Tracked {
  static int alive;
  char payload[5];
  Tracked() { alive++; }
  virtual ~Tracked() { alive--; }
};
int Tracked::alive = 0;

TEST(MemPools, PlacementBumpsAndFallsBackToTheHeap) {
  MemPool* pool = MemPool::create(16);
  ASSERT_NE(nullptr, pool);
  void* first = operator new(1, pool);
  void* second = operator new[](8, pool);
  EXPECT_EQ(pool->block, first);
  EXPECT_EQ(pool->block + 8, second);
  EXPECT_EQ(16u, pool->used);
  void* third = operator new(1, pool);
  EXPECT_FALSE(pool->contains(third));
  // The global delete leaves pooled memory alone and frees the heap piece (a wrong free of
  // a pooled pointer would abort under the C library's and the sanitizer's checks).
  operator delete(first);
  operator delete[](second);
  operator delete(third);
  EXPECT_EQ(16u, pool->used);

  MemPool::reset(pool);
  EXPECT_EQ(0u, pool->used);
  Tracked* t = new (pool) Tracked;
  EXPECT_TRUE(pool->contains(t));
  EXPECT_EQ(1, Tracked::alive);
  size_t used = pool->used;
  delete t;
  EXPECT_EQ(0, Tracked::alive);
  EXPECT_EQ(used, pool->used);

  // Once the pool is full the objects come from the heap and are freed normally.
  Tracked* more[4];
  for (Tracked*& m : more) m = new (pool) Tracked;
  EXPECT_FALSE(pool->contains(more[3]));
  for (Tracked* m : more) delete m;
  EXPECT_EQ(0, Tracked::alive);
  delete pool;
}

TEST(MemPools, EveryDeleteFormIsPoolAware) {
  MemPool* pool = MemPool::create(256);
  ASSERT_NE(nullptr, pool);
  auto piece = [&]() { return operator new(16, pool); };
  auto arrayPiece = [&]() { return operator new[](16, pool); };
  operator delete(piece());
  operator delete[](arrayPiece());
  size_t forms = 8;
#if defined(__cpp_sized_deallocation)
  operator delete(piece(), (size_t)16);
  operator delete[](arrayPiece(), (size_t)16);
  forms += 2;
#endif
  operator delete(piece(), std::nothrow);
  operator delete[](arrayPiece(), std::nothrow);
  operator delete(piece(), std::align_val_t(16));
  operator delete[](arrayPiece(), std::align_val_t(16));
#if defined(__cpp_sized_deallocation)
  operator delete(piece(), (size_t)16, std::align_val_t(16));
  operator delete[](arrayPiece(), (size_t)16, std::align_val_t(16));
  forms += 2;
#endif
  operator delete(piece(), std::align_val_t(16), std::nothrow);
  operator delete[](arrayPiece(), std::align_val_t(16), std::nothrow);
  EXPECT_EQ(forms * 16, pool->used);
  delete pool;
}

// What a pool knows about the objects in it: an array placed in it takes its blocks from it
// while a fill scope has it open (copied when it grows, never resized or freed in place),
// falls to the heap past the small sizes or outside the scope; any heap block an object
// in it keeps, any piece that fell to the heap, or any delete of a piece in it means its
// objects must be destroyed one by one. Reset forgets all of it.
TEST(MemPools, AnOwnerLearnsWhetherItsObjectsCanGoBackWithThePool) {
  typedef BasicArray<u32> Numbers;
  MemPool* pool = MemPool::create(1 << 20);
  ASSERT_NE(nullptr, pool);
  {
    PoolFillScope open(pool);
    Numbers* a = new (pool) Numbers;
    for (u32 i = 0; i < 100; i++) a->add(i);
    EXPECT_TRUE(pool->contains(a->getArray()));
    EXPECT_FALSE(pool->destroyEach);
    // Past the small sizes the block comes from the heap, the elements with it.
    for (u32 i = 100; i < u32(kPooledArrayMaxSlots) + 1; i++) a->add(i);
    EXPECT_FALSE(pool->contains(a->getArray()));
    EXPECT_TRUE(pool->destroyEach);
    for (u32 i = 0; i < u32(kPooledArrayMaxSlots) + 1; i++) ASSERT_EQ(i, (*a)[i]);
    a->~Numbers();  // frees the heap block (the sanitizer checks it is the heap's)
  }
  MemPool::reset(pool);
  EXPECT_FALSE(pool->destroyEach);
  EXPECT_FALSE(pool->overflowed);
  // Outside any fill scope an array in the pool grows on the heap.
  Numbers* b = new (pool) Numbers;
  b->add(1);
  EXPECT_FALSE(pool->contains(b->getArray()));
  EXPECT_TRUE(pool->destroyEach);
  b->~Numbers();

  MemPool::reset(pool);
  void* object = operator new(64, pool);
  char* near = copyTextNear(object, "label");
  EXPECT_TRUE(pool->contains(near));
  EXPECT_STREQ("label", near);
  char* far = copyTextNear(&pool, "heap");
  EXPECT_FALSE(pool->contains(far));
  EXPECT_FALSE(pool->destroyEach);
  noteBlockKeptBy(&pool, far);  // a heap owner keeping a heap block: nothing to learn
  noteBlockKeptBy(object, near);
  EXPECT_FALSE(pool->destroyEach);
  noteBlockKeptBy(object, far);
  EXPECT_TRUE(pool->destroyEach);
  poolAwareDelete(far);

  MemPool::reset(pool);
  operator delete(operator new(8, pool));
  EXPECT_TRUE(pool->destroyEach);
  delete pool;

  MemPool* tiny = MemPool::create(8);
  ASSERT_NE(nullptr, tiny);
  void* fits = operator new(8, tiny);
  void* spilt = operator new(8, tiny);
  EXPECT_TRUE(tiny->overflowed);
  EXPECT_TRUE(tiny->destroyEach);
  (void)fits;
  operator delete(spilt);
  delete tiny;
}

TEST(GlobalNew, AlignedFormsHonourTheAlignment) {
  struct alignas(256) Wide {
    char c[256];
  };
  Wide* w = new Wide;
  EXPECT_EQ(0u, (uintptr_t)w % 256);
  delete w;
  Wide* many = new Wide[3];
  EXPECT_EQ(0u, (uintptr_t)many % 256);
  delete[] many;
  void* p = operator new(100, std::align_val_t(4096), std::nothrow);
  EXPECT_EQ(0u, (uintptr_t)p % 4096);
  operator delete(p, std::align_val_t(4096));
}

TEST(AlignedBuffers, AlignedStartWithTheSizeAsked) {
  for (size_t alignment : {(size_t)1, (size_t)512, (size_t)4096}) {
    AlignedBuffer b(65536, alignment);
    ASSERT_NE(nullptr, b.raw);
    EXPECT_EQ(0u, (uintptr_t)b.aligned % alignment);
    EXPECT_GE(b.aligned, b.raw);
    EXPECT_LT((size_t)(b.aligned - b.raw), alignment);
    // The whole usable range is writable (the sanitizer build checks the bounds).
    memset(b.aligned, 0xA5, 65536);
  }
}

const std::string PROMPT = "-- Press Return to continue --";
void printTree() { printConsole("[tree]\n"); }

QV_CHILD_SCENARIO(aligned_zero) {
  callTreePrintHook = printTree;
  AlignedBuffer b(65536, 0);
}
QV_CHILD_SCENARIO(aligned_three) {
  callTreePrintHook = printTree;
  AlignedBuffer b(65536, 3);
}
QV_CHILD_SCENARIO(aligned_too_large) {
  callTreePrintHook = printTree;
  AlignedBuffer b(0x7FFFFFBE, 2);
}
QV_CHILD_SCENARIO(aligned_largest) {
  AlignedBuffer b(0x7FFFFFBE, 1);
  printConsole("%s", b.raw ? "ok" : "null");
  fatalError(nullptr, 0, 0);
}

TEST(AlignedBuffers, BadArgumentsEndTheProgram) {
  for (const char* scenario : {"aligned_zero", "aligned_three", "aligned_too_large"}) {
    qvchild::Result r = qvchild::run(scenario, "\n");
    EXPECT_EQ(1, r.status) << scenario;
    EXPECT_EQ("function not implemented\n" + PROMPT + "[tree]\n", r.output) << scenario;
  }
  qvchild::Result r = qvchild::run("aligned_largest");
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("ok", r.output);
}

}  // namespace
