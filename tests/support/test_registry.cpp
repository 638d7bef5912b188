// The registry of supports in use (counting, closing, deleting, finding, conflicts) and the
// support tree built from the kind listers.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "interfaces/options_interfaces.h"
#include "support/support_bloc.h"
#include "support/support_hooks.h"
#include "support/support_registry.h"
#include "tests/common/fake_support.h"

using qvtest::FakePartition;
using qvtest::FakeSupport;
using qvtest::ScopedSupport;

namespace {

// A support that tells the test when it is deleted.
int deletions = 0;
// Opens and closes are counted in the object, deletions in a global, because that count has to be
// read after the object is gone.
class DeletionWatch : public Support_Bloc {
 public:
  DeletionWatch() : Support_Bloc(512, 0, 10, 0, 0, 0, 0, 0, 0) {}
  ~DeletionWatch() override { deletions++; }
  // Null means success here; openOnce passes it on, and the sequence test requires that null.
  const char* open() override {
    opens++;
    return nullptr;
  }
  void close() override { closes++; }
  int opens = 0, closes = 0;
};

// Looks the entry up by identity, not by pointer, so the caller can check that the registry holds
// this very object. The support must still be alive, since its identity is read from it.
const SupportBlocManager::T_ListeSupport* entryOf(const Support_Bloc* s) {
  size_t i = SupportBlocManager::indexOf(s->getIdentity());
  return SupportBlocManager::getEntry(i);
}

// ---------------------------------------------------------------------------------------
// Acquire and release sequences.

enum Op { ACQUIRE, RELEASE, OPEN_ONCE, CLOSE_IF_UNUSED };
// One call and the counts it must leave behind. The mode matters to ACQUIRE and RELEASE only. In
// the rows, 1 counts a reader, 2 a writer, 3 both, and 0 a bare use.
struct Step {
  Op op;
  u32 mode;
  // Expected afterwards; use < 0 means "deleted".
  int use, read, write;
  // Running total since the support was created, not the closes made by this step.
  int closes;
};

// A new support starts with one use, its creator's. openOnce adds a use and a reader, giving 2 and
// 1, and closeIfUnused takes both back.
TEST(SupportRegistry, CountsOpensClosesAndDeletes) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the two-reader sequence the second CLOSE_IF_UNUSED finds no reader left, so it must change
  // nothing: the creator's use stays at 1 and the device is not closed twice. In the writer
  // sequence mode 3 moves the use, read and write counts together, from 2/1/0 to 3/2/1 and back.
  const Case cases[] = {
      {"creator only", {{RELEASE, 0, -1, 0, 0, 0}}},
      {"open, close, release",
       {{OPEN_ONCE, 0, 2, 1, 0, 0},
        {CLOSE_IF_UNUSED, 0, 1, 0, 0, 1},
        {RELEASE, 0, -1, 0, 0, 1}}},
      {"last reader leaves while another use holds it",
       {{OPEN_ONCE, 0, 2, 1, 0, 0},
        {ACQUIRE, 0, 3, 1, 0, 0},
        {RELEASE, 1, 2, 0, 0, 1},
        {RELEASE, 0, 1, 0, 0, 1},
        {RELEASE, 0, -1, 0, 0, 1}}},
      {"two readers: the device closes with the second",
       {{OPEN_ONCE, 0, 2, 1, 0, 0},
        {OPEN_ONCE, 0, 3, 2, 0, 0},
        {RELEASE, 1, 2, 1, 0, 0},
        {CLOSE_IF_UNUSED, 0, 1, 0, 0, 1},
        {CLOSE_IF_UNUSED, 0, 1, 0, 0, 1},
        {RELEASE, 0, -1, 0, 0, 1}}},
      {"writer",
       {{OPEN_ONCE, 0, 2, 1, 0, 0},
        {ACQUIRE, 3, 3, 2, 1, 0},
        {RELEASE, 3, 2, 1, 0, 0},
        {RELEASE, 1, 1, 0, 0, 1},
        {RELEASE, 0, -1, 0, 0, 1}}},
      {"a release of a mode never acquired does not wrap the count",
       {{OPEN_ONCE, 0, 2, 1, 0, 0},
        {ACQUIRE, 0, 3, 1, 0, 0},
        {RELEASE, 2, 2, 1, 0, 0},
        {RELEASE, 1, 1, 0, 0, 1},
        {RELEASE, 0, -1, 0, 0, 1}}},
      {"the last use deletes an open support",
       {{OPEN_ONCE, 0, 2, 1, 0, 0}, {RELEASE, 0, 1, 1, 0, 0}, {RELEASE, 1, -1, 0, 0, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter is shared by all sequences, so each one starts it afresh.
    deletions = 0;
    DeletionWatch* s = new DeletionWatch;
    int closesSeen = 0;
    for (size_t i = 0; i < c.steps.size(); i++) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      bool deleted = false;
      switch (step.op) {
        case ACQUIRE:
          s->acquire(step.mode);
          break;
        case RELEASE:
          // True means this call gave back the last use and the object no longer exists.
          deleted = s->release(step.mode);
          break;
        case OPEN_ONCE:
          ASSERT_EQ(s->openOnce(), nullptr);
          break;
        case CLOSE_IF_UNUSED:
          s->closeIfUnused();
          break;
      }
      // After a deletion s dangles, so the loop ends before anything reads it. The count and close
      // columns of such a row are therefore not compared.
      if (step.use < 0) {
        EXPECT_TRUE(deleted);
        EXPECT_EQ(deletions, 1);
        break;
      }
      EXPECT_FALSE(deleted);
      closesSeen = s->closes;
      // Fetched again after each step, so the counts compared are the registry's current ones.
      const SupportBlocManager::T_ListeSupport* e = entryOf(s);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->support, s);
      EXPECT_EQ((int)e->useCount, step.use);
      EXPECT_EQ((int)e->readCount, step.read);
      EXPECT_EQ((int)e->writeCount, step.write);
      EXPECT_EQ(closesSeen, step.closes);
      // The device is open exactly while there are readers. Bare uses keep the object alive but do
      // not keep the device open.
      EXPECT_EQ(s->isOpened(), step.read > 0);
    }
    // Catches a sequence that runs out of steps while the support is still held.
    EXPECT_EQ(deletions, 1) << "the sequence must end deleted";
  }
}

TEST(SupportRegistry, NullReleaseIsAccepted) {
  // Null is answered with true, the same answer as for a support that is gone.
  EXPECT_TRUE(SupportBlocManager::release(nullptr, 0));
}

// A successful find takes a use of its own, so the count goes from 1 to 2 and both holders must
// release. Only the second release deletes the object.
TEST(SupportRegistry, FindSupportReturnsTheObjectInUse) {
  size_t before = SupportBlocManager::getCount();
  FakeSupport* disk = FakeSupport::inMemory(10);
  disk->setFakeIdentity(SUPPORT_KIND_DISK, 7);
  // Zeroed first, so that fields this kind does not set hold no random values.
  T_SupportIdentity wanted = {};
  wanted.kind = SUPPORT_KIND_DISK;
  wanted.value.number = 7;
  Support_Bloc* again = SupportBlocManager::findSupport(wanted);
  EXPECT_EQ(again, disk);
  EXPECT_EQ(entryOf(disk)->useCount, 2u);
  wanted.value.number = 8;
  // A medium nobody uses yields null; the search builds no new support.
  EXPECT_EQ(SupportBlocManager::findSupport(wanted), nullptr);
  EXPECT_FALSE(disk->release(0));  // the second holder still has it
  EXPECT_TRUE(again->release(0));
  EXPECT_EQ(SupportBlocManager::getCount(), before);
}

// The statement runs in a child process, so neither its exit nor the supports it leaves behind
// affect the other tests. Standard input comes from /dev/null, so a read meets end of file instead
// of waiting for a key. Standard output is sent to standard error because the death test matches
// its message there only.
TEST(SupportRegistry, ASecondObjectForOneMediumIsFatal) {
  EXPECT_EXIT(
      {
        freopen("/dev/null", "r", stdin);
        dup2(2, 1);
        FakeSupport* first = FakeSupport::inMemory(10);
        first->setFakeIdentity(SUPPORT_KIND_DISK, 3);
        FakeSupport* second = FakeSupport::inMemory(10);
        second->setFakeIdentity(SUPPORT_KIND_DISK, 3);
      },
      ::testing::ExitedWithCode(1),
      "A second support object was built for a medium that is already in use.");
}

// The kind decides which part of an identity is compared: a number, a path, or a parent disk
// together with a partition number. Kind 12 is not known and so is unequal even to an identical
// value.
TEST(SupportRegistry, IdentityEquality) {
  ScopedSupport diskA(FakeSupport::inMemory(10));
  diskA->setFakeIdentity(SUPPORT_KIND_DISK, 1);
  ScopedSupport diskB(FakeSupport::inMemory(10));
  diskB->setFakeIdentity(SUPPORT_KIND_DISK, 2);

  // Only the address of the disk's identity is stored, so the disk must outlive the result. diskA
  // and diskB live to the end of the test.
  auto partOf = [](const Support_Bloc* disk, u32 kind, u32 number) {
    T_SupportIdentity id = {};
    id.kind = kind;
    id.value.parent = &disk->getIdentity();
    id.partitionNumber = number;
    return id;
  };
  auto numbered = [](u32 kind, u8 number) {
    T_SupportIdentity id = {};
    id.kind = kind;
    id.value.number = number;
    return id;
  };
  auto pathed = [](u32 kind, const char* path) {
    T_SupportIdentity id = {};
    id.kind = kind;
    id.value.path = path;
    return id;
  };
  // Equal text at another address, so the image row passes only if the characters are compared and
  // not the pointers.
  std::string pathCopy = "/img/disk.raw";
  struct Case {
    const char* name;
    T_SupportIdentity a, b;
    bool equal;
  } cases[] = {
      {"same disk number", numbered(1, 4), numbered(1, 4), true},
      {"other disk number", numbered(1, 4), numbered(1, 5), false},
      {"disk and floppy of one number", numbered(1, 4), numbered(2, 4), false},
      {"partition of one disk", partOf(diskA.get(), 0, 2), partOf(diskA.get(), 0, 2), true},
      {"other partition number", partOf(diskA.get(), 0, 2), partOf(diskA.get(), 0, 3), false},
      {"same number, other disk", partOf(diskA.get(), 0, 2), partOf(diskB.get(), 0, 2), false},
      {"MBR and GPT partition", partOf(diskA.get(), 0, 2), partOf(diskA.get(), 4, 2), false},
      {"device path, other copy", pathed(3, "/dev/sdz1"), pathed(3, pathCopy.c_str()), false},
      {"image path, equal text", pathed(5, "/img/disk.raw"), pathed(5, pathCopy.c_str()), true},
      {"unknown kind", numbered(12, 1), numbered(12, 1), false},
      {"serials", numbered(7, 9), numbered(7, 9), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(identitiesEqual(c.a, c.b), c.equal);
    // Equality must not depend on the order of the arguments.
    EXPECT_EQ(identitiesEqual(c.b, c.a), c.equal);
  }
}

// ---------------------------------------------------------------------------------------
// Conflicts.

class Conflicts : public ::testing::Test {
 protected:
  // part1 covers sectors 10 to 109 and part2 200 to 299 of one disk, so they do not overlap.
  // device is a separate object tied to part1 only by the host path, and other has nothing in
  // common with the rest.
  void SetUp() override {
    disk.reset(FakeSupport::inMemory(1000));
    disk->setFakeIdentity(SUPPORT_KIND_DISK, 40);
    part1.reset(new FakePartition(disk.get(), 10, 100, 1));
    part2.reset(new FakePartition(disk.get(), 200, 100, 2));
    part1.get()->addPath("/dev/sdz1", true);
    device.reset(FakeSupport::inMemory(100));
    device->setFakePathIdentity(SUPPORT_KIND_DEVICE, "/dev/sdz1");
    device->addPath("/dev/sdz1", true);
    other.reset(FakeSupport::inMemory(100));
    other->setFakeIdentity(SUPPORT_KIND_DISK, 41);
  }
  // Members are destroyed in reverse order, so the holders of the partitions go before the holder
  // of their disk.
  ScopedSupport disk, part1, part2, device, other;
};

TEST_F(Conflicts, APartitionHeldForWriting) {
  ASSERT_TRUE(part1.open());
  part1.get()->acquire(SUPPORT_ACCESS_WRITE);
  EXPECT_TRUE(SupportBlocManager::findConflict(disk.get(), false));   // it lies on the disk
  EXPECT_TRUE(SupportBlocManager::findConflict(part1.get(), false));  // itself
  // With true the support's own use is left out of the search, so a holder does not conflict with
  // itself.
  EXPECT_FALSE(SupportBlocManager::findConflict(part1.get(), true));
  EXPECT_TRUE(SupportBlocManager::findConflict(device.get(), false));  // shares a host path
  EXPECT_FALSE(SupportBlocManager::findConflict(part2.get(), false));  // beside it
  EXPECT_FALSE(SupportBlocManager::findConflict(other.get(), false));
  EXPECT_TRUE(SupportBlocManager::isDriveInUse("/dev/sdz1"));
  EXPECT_FALSE(SupportBlocManager::isDriveInUse("/dev/sdz2"));
  EXPECT_TRUE(SupportBlocManager::isDriveInUse("/DEV/SDZ1"));  // paths compare as names
  EXPECT_FALSE(SupportBlocManager::isDriveInUse(nullptr));
  // Giving back the write access is enough to clear the conflict, although the fixture still holds
  // part1.
  part1.get()->release(SUPPORT_ACCESS_WRITE);
  EXPECT_FALSE(SupportBlocManager::findConflict(disk.get(), false));
  EXPECT_FALSE(SupportBlocManager::isDriveInUse("/dev/sdz1"));
}

// The opposite direction: a writer on the whole disk blocks both partitions, since each lies
// inside it.
TEST_F(Conflicts, ADiskHeldForWriting) {
  disk.get()->acquire(SUPPORT_ACCESS_WRITE);
  EXPECT_TRUE(SupportBlocManager::findConflict(part1.get(), false));
  // The flag exempts only the support asked about. The writer here is the disk, so part2 still
  // conflicts.
  EXPECT_TRUE(SupportBlocManager::findConflict(part2.get(), true));
  EXPECT_FALSE(SupportBlocManager::findConflict(disk.get(), true));
  EXPECT_FALSE(SupportBlocManager::findConflict(other.get(), false));
  EXPECT_TRUE(SupportBlocManager::isLocked(disk->getIdentity(), SUPPORT_ACCESS_WRITE));
  // Only write access was acquired, and it does not count as read access.
  EXPECT_FALSE(SupportBlocManager::isLocked(disk->getIdentity(), SUPPORT_ACCESS_READ));
  EXPECT_FALSE(SupportBlocManager::isLocked(other->getIdentity(), SUPPORT_ACCESS_READ_WRITE));
  // Gives back the extra use, leaving the fixture's own as the one its holder will release.
  disk.get()->release(SUPPORT_ACCESS_WRITE);
}

TEST_F(Conflicts, APartitionKeepsItsDiskAlive) {
  T_SupportIdentity wanted = {};
  wanted.kind = SUPPORT_KIND_DISK;
  wanted.value.number = 40;
  // Takes the pointer out of its holder, which would otherwise release the same use a second time
  // at teardown.
  Support_Bloc* diskObject = disk.releaseOwnership();
  EXPECT_FALSE(diskObject->release(0));  // the partitions still hold it
  part1.reset();
  // The find adds a use, which is given back two lines below. After that part2 alone keeps the
  // disk alive, so resetting it must remove the disk.
  Support_Bloc* found = SupportBlocManager::findSupport(wanted);
  EXPECT_EQ(found, diskObject);
  EXPECT_FALSE(found->release(0));
  part2.reset();
  // The last partition gave back the last use: the disk is gone.
  EXPECT_EQ(SupportBlocManager::findSupport(wanted), nullptr);
}

// ---------------------------------------------------------------------------------------
// The support tree.

std::vector<u32> listerCalls;
// No lister is registered for 99, so with this value none of the fake listers selects anything.
u32 selectedKind = 99;  // the kind the fake options select

// The kind doubles as the number, which gives each listed kind its own identity. The creator's use
// passes to the list, and whoever empties the list must release it.
FakeSupport* newListed(u32 kind) {
  FakeSupport* s = FakeSupport::inMemory(1);
  s->setFakeIdentity(kind, (u8)kind);
  return s;
}

// Follows the lister protocol. Without a flag it always appends; with one it appends and sets the
// flag to 1 only if the options select its kind, and otherwise touches neither.
template <u32 Kind>
void fakeLister(BasicArray<Support_Bloc*>& out, u8* selectedByOptions) {
  // Recorded before the decision, so a call that appends nothing is seen too.
  listerCalls.push_back(Kind);
  if (selectedByOptions != nullptr) {
    if (selectedKind != Kind) return;
    *selectedByOptions = 1;
  }
  out.add(newListed(Kind));
}

class SupportTree : public ::testing::Test {
 protected:
  void SetUp() override {
    Support_Bloc::registerKindLister(1, fakeLister<1>);
    Support_Bloc::registerKindLister(2, fakeLister<2>);
    Support_Bloc::registerKindLister(8, fakeLister<8>);
    Support_Bloc::registerKindLister(9, fakeLister<9>);
    listerCalls.clear();
  }
  void TearDown() override {
    // The listers are registered with the class, not with a test object, so they would stay for
    // later tests. Clearing every kind also removes those a single test added.
    for (u32 kind = 0; kind < SUPPORT_KIND_COUNT; kind++) Support_Bloc::registerKindLister(kind, nullptr);
  }
  std::vector<u32> kindsOf(BasicArray<Support_Bloc*>& list) {
    std::vector<u32> kinds;
    for (size_t i = 0; i < list.getCount(); i++) kinds.push_back(list[i]->getKind());
    return kinds;
  }
  // Each release must delete its support, which shows that the list held the only use.
  void releaseAll(BasicArray<Support_Bloc*>& list) {
    for (size_t i = 0; i < list.getCount(); i++) EXPECT_TRUE(list[i]->release(0));
  }
};

// With a flag the listers are first asked for a selection, and the search stops at the first that
// sets it: selecting 2 calls 1 and 2 only. If none does, a second round without the flag lists
// everything, hence the eight calls of the second row.
TEST_F(SupportTree, ListsTheKindsInOrderOrStopsAtTheSelection) {
  struct Case {
    const char* name;
    u32 selected;
    bool withFlag;
    std::vector<u32> kinds;
    std::vector<u32> calls;
    u8 flag;
  } cases[] = {
      {"no options asked", 99, false, {1, 2, 8, 9}, {1, 2, 8, 9}, 0},
      {"options select nothing", 99, true, {1, 2, 8, 9}, {1, 2, 8, 9, 1, 2, 8, 9}, 0},
      {"options select a floppy", 2, true, {2}, {1, 2}, 1},
      {"options select a disk", 1, true, {1}, {1}, 1},
      {"options select an image file", 9, true, {9}, {1, 2, 8, 9}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    selectedKind = c.selected;
    listerCalls.clear();
    Support_Bloc* root = getRootSupport();
    // Neither 0 nor 1, so getChildren has to write the flag itself, even when nothing is selected.
    u8 flag = 0x55;
    BasicArray<Support_Bloc*> children = root->getChildren(c.withFlag ? &flag : nullptr);
    EXPECT_EQ(kindsOf(children), c.kinds);
    EXPECT_EQ(listerCalls, c.calls);
    if (c.withFlag) {
      EXPECT_EQ(flag, c.flag);
    }
    releaseAll(children);
    // The root is not deleted with its last caller, unlike the children.
    EXPECT_FALSE(root->release(0));
  }
}

// A lister that appends without selecting breaks the protocol; its supports must still be
// listed once, and none may be left acquired.
void carelessLister(BasicArray<Support_Bloc*>& out, u8*) {
  listerCalls.push_back(3);
  out.add(newListed(3));
}

// Kind 3 appends in the selection round without setting the flag, then again in the full round.
// The first object must be released and dropped, so 3 appears once and the number of supports
// returns to its old value.
TEST_F(SupportTree, ACarelessListerIsListedOnce) {
  Support_Bloc::registerKindLister(3, carelessLister);
  selectedKind = 99;
  size_t before = SupportBlocManager::getCount();
  Support_Bloc* root = getRootSupport();
  u8 flag = 0;
  BasicArray<Support_Bloc*> children = root->getChildren(&flag);
  EXPECT_EQ(kindsOf(children), (std::vector<u32>{1, 2, 3, 8, 9}));
  EXPECT_EQ(flag, 0);
  releaseAll(children);
  root->release(0);
  EXPECT_EQ(SupportBlocManager::getCount(), before);
}

TEST_F(SupportTree, TheRootIsOneObjectThatLivesOn) {
  Support_Bloc* a = getRootSupport();
  Support_Bloc* b = getRootSupport();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->getKind(), (u32)SUPPORT_KIND_GENERIC);
  EXPECT_FALSE(a->release(0));
  EXPECT_FALSE(b->release(0));
  // Asked for after both uses were given back, so an object rebuilt on demand could be told from
  // one that was kept. The release below pairs with this call.
  EXPECT_EQ(getRootSupport(), a);
  a->release(0);
}

}  // namespace
