// Filesystem types and probing: scripted creators log their calls, so the order of the
// probe, the reuse of a live driver, reference counts and the support uses can be checked.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "common/null_driver.h"
#include "tests/common/fake_driver.h"
#include "tests/common/fake_support.h"
#include "support/driver_manager.h"
#include "support/support_hooks.h"
#include "support/support_registry.h"

namespace {

// A driver made by a scripted creator.
class ProbeDriver : public qvtest::NullDriver {
 public:
  // The counter goes up here and down in the destructor, so a test can see that a driver which was
  // refused, or which lacked a capability, has really been deleted and not just left out of the
  // result.
  ProbeDriver(u32 type, Support_Bloc* s, u32 caps) : NullDriver(type, caps), support(s) { live++; }
  ~ProbeDriver() override { live--; }
  // The caller owns the copy and must free it with free, since it comes from strdup.
  char* getVolumeLabel(const char*) override { return strdup("LABEL"); }
  Support_Bloc* getSupport() const override { return support; }
  // Code 77 is known only to this class. Seeing its text in a report proves that the driver itself
  // was asked for the reason before it was released.
  const char* errorText() override { return errorCode == 77 ? "creator's own reason" : IO_Driver::errorText(); }

  Support_Bloc* support;
  static int live;
};
int ProbeDriver::live = 0;

// What the creator of a type does.
enum Answer { NOT_REGISTERED, REFUSE, REFUSE_WITH_DRIVER, FAIL, ACCEPT };
// The defaults describe a type with no creator. A test therefore sets an answer only for the types
// it cares about, and has to change caps only when more or less than plain reading matters.
struct Script {
  Answer answer = NOT_REGISTERED;
  u32 caps = IO_CAP_READ;
};
// Indexed by filesystem type. It lives at file scope because creators are plain function pointers
// and have no object in which to carry their instructions.
Script scripts[FS_TYPE_COUNT];
std::string callLog;
Support_Bloc* lastSupportSeen;
bool lastFlagPointerNull;

// Creators are not told their type, so each instantiation has it built in. It appends that digit
// to the log: creators 3, 4 and 5 called in turn leave "345".
template <u32 TYPE>
IO_Driver* scriptedCreate(Support_Bloc* support, u8* notThis, IO_DriverCreateParam*) {
  callLog += std::to_string(TYPE);
  lastSupportSeen = support;
  lastFlagPointerNull = notThis == nullptr;
  const Script& s = scripts[TYPE];
  // The flag is what separates REFUSE from FAIL, since both return null: it is raised for the
  // first and cleared for the second. The host type is created with a null pointer here, hence the
  // test before writing.
  if (notThis) *notThis = s.answer == REFUSE || s.answer == REFUSE_WITH_DRIVER;
  if (s.answer == REFUSE || s.answer == FAIL) return nullptr;
  ProbeDriver* d = new ProbeDriver(TYPE, support, s.caps);
  // Here the flag is raised and a driver is returned as well, carrying the reason as its error.
  // Whoever called the creator must read that reason and then release the driver.
  if (s.answer == REFUSE_WITH_DRIVER) d->setError(77);
  return d;
}

// For 512-byte sectors this gives 8192 / 512 = 16. A size of 0 would divide by zero, so the
// manager has to answer that case without calling here.
u32 sectorsNeeded(u32 sectorSize) { return 8192 / sectorSize; }

// Only the first byte decides. Each output written is optional and tested for null; the unnamed
// ones are left untouched even on success.
bool geometry(const u8* buffer, u32, u64, u16* sectorSize, u32*, u32*, u8*, u8*, u32*, u8* type) {
  if (buffer[0] != 0xEB) return false;
  if (sectorSize) *sectorSize = 512;
  if (type) *type = 0x0C;
  return true;
}

typedef IO_Driver* (*Creator)(Support_Bloc*, u8*, IO_DriverCreateParam*);
// The position in the table must equal the TYPE of the instantiation, because registerScripts uses
// one index for both the script and the creator.
const Creator creators[FS_TYPE_COUNT] = {scriptedCreate<0>, scriptedCreate<1>, scriptedCreate<2>,
                                         scriptedCreate<3>, scriptedCreate<4>, scriptedCreate<5>};

// Each test starts with no scripted answers and must end with as many listed drivers as it began
// with. Types stay unregistered until a test calls registerScripts or registerType.
class DriverManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scripts and the log are globals, so whatever the previous test left in them would
    // otherwise leak into this one.
    for (u32 t = 0; t < FS_TYPE_COUNT; t++) scripts[t] = Script();
    callLog.clear();
    ProbeDriver::live = 0;
    // Taken before the test makes any driver, and compared again in TearDown. Counting from this
    // base keeps the check valid even if drivers were already listed.
    baseCount = DriverManager::getCount();
    support.reset(qvtest::FakeSupport::inMemory(64));
  }
  void TearDown() override {
    T_DriverType none = {nullptr, nullptr, nullptr};
    // An entry of three null pointers takes a type out of use. Without this, scripted creators
    // would stay registered for tests that run later in the same process.
    for (u32 t = 0; t < FS_TYPE_COUNT; t++) DriverManager::registerType(t, none);
    EXPECT_EQ(baseCount, DriverManager::getCount()) << "a driver was left alive";
  }
  // Registers the types whose script says so.
  void registerScripts() {
    // Types without a script are written too, as null entries, so a second call fully replaces
    // what the first one registered.
    for (u32 t = 0; t < FS_TYPE_COUNT; t++) {
      T_DriverType entry = {nullptr, nullptr, nullptr};
      if (scripts[t].answer != NOT_REGISTERED) entry.create = creators[t];
      DriverManager::registerType(t, entry);
    }
  }
  // Gives 0 both when the support is not listed and when it is listed without readers. Either way
  // no reading use is left open.
  u32 readUses() {
    size_t i = SupportBlocManager::indexOf(support.get()->getIdentity());
    const SupportBlocManager::T_ListeSupport* e = SupportBlocManager::getEntry(i);
    return e ? e->readCount : 0;
  }
  // As in readUses, an unlisted driver counts as 0 references, so a result of 1 or more also
  // proves that the driver is in the list.
  u32 referencesOf(IO_Driver* d) {
    size_t i = DriverManager::indexOf(d);
    const DriverManager::T_ListeDriver* e = DriverManager::getEntry(i);
    return e ? e->referenceCount : 0;
  }

  size_t baseCount = 0;
  qvtest::ScopedSupport support;
};

// With every probed type refusing, the log holds the complete order: 3, 4, 5, 2, 1. The use of the
// support taken for the probe must be given back although nothing was found.
TEST_F(DriverManagerTest, ProbeOrderIsFat32NtfsExtFat16Fat12) {
  for (u32 t = 1; t <= 5; t++) scripts[t].answer = REFUSE;
  scripts[0].answer = ACCEPT;  // the host type is never probed on a support
  registerScripts();
  EXPECT_EQ(nullptr, DriverManager::getDriver(support.get(), false, nullptr));
  EXPECT_EQ("34521", callLog);
  EXPECT_EQ(0u, readUses());
  EXPECT_EQ(0, ProbeDriver::live);
}

TEST_F(DriverManagerTest, FirstAcceptingTypeWinsAndLaterTypesNeverRun) {
  // Each row gives the answers of types 3, 4 and 5 and the digits expected in the log. In the
  // third row 3 fails and 4 refuses, so 5 is reached and the log reads "345".
  struct {
    Answer fat32, ntfs, ext2;
    const char* log;
    u32 type;  // of the driver returned, 0 for none
  } cases[] = {
      {REFUSE, ACCEPT, ACCEPT, "34", FS_TYPE_NTFS},
      {REFUSE_WITH_DRIVER, ACCEPT, ACCEPT, "34", FS_TYPE_NTFS},  // its driver is released
      {FAIL, REFUSE, ACCEPT, "345", FS_TYPE_EXT2},               // a failure lets the next try
      {ACCEPT, ACCEPT, ACCEPT, "3", FS_TYPE_FAT32},
  };
  for (auto& c : cases) {
    scripts[3].answer = c.fat32;
    scripts[4].answer = c.ntfs;
    scripts[5].answer = c.ext2;
    // Types 2 and 1 would accept in every row, so a probe that ran on past the winner would show
    // as an extra digit in the log.
    scripts[2].answer = scripts[1].answer = ACCEPT;
    registerScripts();
    callLog.clear();
    IO_Driver* d = DriverManager::getDriver(support.get(), false, nullptr);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(c.log, callLog);
    EXPECT_EQ(c.type, d->getStoredType());
    EXPECT_EQ(1, ProbeDriver::live);
    EXPECT_EQ(1u, referencesOf(d));
    EXPECT_EQ(0u, readUses()) << "the probe's use of the support was not given back";
    // True means the last reference went and the driver was deleted. The next row depends on it: a
    // driver still alive on this support would be reused and nothing would be probed.
    EXPECT_TRUE(DriverManager::release(d));
  }
}

// Acceptance settles the type, even if the driver then turns out to be of no use. NTFS would
// accept as well, but the log stops at "3", and the unsuitable driver is deleted.
TEST_F(DriverManagerTest, AcceptedDriverWithoutTheCapabilityEndsTheProbe) {
  scripts[3].answer = ACCEPT;
  scripts[3].caps = IO_CAP_ON_DISK;  // no read
  scripts[4].answer = ACCEPT;
  registerScripts();
  EXPECT_EQ(nullptr, DriverManager::getDriver(support.get(), false, nullptr));
  EXPECT_EQ("3", callLog);
  EXPECT_EQ(0, ProbeDriver::live);

  // All features asked: a readable driver is not enough.
  scripts[3].caps = IO_CAP_READ;
  callLog.clear();
  EXPECT_EQ(nullptr, DriverManager::getDriver(support.get(), true, nullptr));
  EXPECT_EQ("3", callLog);
  EXPECT_EQ(0, ProbeDriver::live);
  EXPECT_EQ(0u, readUses());
}

TEST_F(DriverManagerTest, LiveDriverOfTheSupportIsReusedWithoutProbing) {
  scripts[2].answer = ACCEPT;
  scripts[3].answer = ACCEPT;  // FAT32 would accept too
  registerScripts();
  // Constructing a driver is enough to list it with one reference. getDriver finds it through its
  // support and adds the second, which is why two releases are needed below.
  ProbeDriver* fat16 = new ProbeDriver(FS_TYPE_FAT16, support.get(), IO_CAP_READ);
  IO_Driver* d = DriverManager::getDriver(support.get(), false, nullptr);
  EXPECT_EQ(fat16, d);
  EXPECT_EQ("", callLog);
  EXPECT_EQ(2u, referencesOf(fat16));
  // Lacking all features: null, and still nothing probed.
  EXPECT_EQ(nullptr, DriverManager::getDriver(support.get(), true, nullptr));
  EXPECT_EQ("", callLog);
  // A request that fails for lack of capabilities must not keep a reference, or the driver would
  // outlive its last user.
  EXPECT_EQ(2u, referencesOf(fat16));

  // False says that someone still holds the driver: the count went from 2 to 1. Only the next call
  // takes it to 0 and deletes.
  EXPECT_FALSE(DriverManager::release(fat16));
  EXPECT_EQ(1, ProbeDriver::live);
  EXPECT_TRUE(DriverManager::release(fat16));
  EXPECT_EQ(0, ProbeDriver::live);
}

TEST_F(DriverManagerTest, NothingIsProbedOnASupportThatDoesNotOpen) {
  scripts[3].answer = ACCEPT;
  registerScripts();
  EXPECT_EQ(nullptr, DriverManager::getDriver(nullptr, false, nullptr));
  // The type would accept, so the empty log below shows that the support is opened before any
  // creator is called.
  support->failOpen("cannot open");
  EXPECT_EQ(nullptr, DriverManager::getDriver(support.get(), false, nullptr));
  EXPECT_EQ("", callLog);
  EXPECT_EQ(0u, readUses());
}

TEST_F(DriverManagerTest, ReleaseAndDefaultDriver) {
  EXPECT_TRUE(DriverManager::release(nullptr));
  // A driver that is not listed is deleted at once.
  ProbeDriver* loose = new ProbeDriver(FS_TYPE_NTFS, nullptr, 0);
  // After this the manager no longer knows the driver. indexOf then returns the number of listed
  // drivers, which is its way of saying "not found".
  DriverManager::forgetDriver(loose);
  EXPECT_EQ(DriverManager::getCount(), DriverManager::indexOf(loose));
  DriverManager::addReference(loose);  // nothing happens
  EXPECT_TRUE(DriverManager::release(loose));
  EXPECT_EQ(0, ProbeDriver::live);

  // A driver deleted without release leaves the list.
  ProbeDriver* direct = new ProbeDriver(FS_TYPE_NTFS, nullptr, 0);
  delete direct;
  EXPECT_EQ(baseCount, DriverManager::getCount());

  EXPECT_EQ(nullptr, DriverManager::defaultDriver());  // type 0 not registered
  scripts[0].answer = ACCEPT;
  registerScripts();
  // The host driver is created with a null support and a null flag pointer. A second request
  // returns the same object with one more reference and leaves the log at "0".
  IO_Driver* host = DriverManager::defaultDriver();
  ASSERT_NE(nullptr, host);
  EXPECT_EQ("0", callLog);
  EXPECT_EQ(nullptr, lastSupportSeen);
  EXPECT_TRUE(lastFlagPointerNull);
  IO_Driver* again = DriverManager::defaultDriver();
  EXPECT_EQ(host, again);
  EXPECT_EQ("0", callLog);
  EXPECT_EQ(2u, referencesOf(host));
  // A host driver never counts as the driver of a support.
  EXPECT_EQ(DriverManager::getCount(), DriverManager::findDriverOfSupport(nullptr));
  DriverManager::release(again);
  DriverManager::release(host);
}

TEST_F(DriverManagerTest, BootRecordQueries) {
  // Only the first byte is set, the rest are zero. That is all the geometry function looks at.
  u8 boot[512] = {0xEB};
  EXPECT_EQ(0u, DriverManager::bootSectorsNeeded(FS_TYPE_NTFS, 512));
  EXPECT_FALSE(DriverManager::readBootGeometry(FS_TYPE_NTFS, boot, 512, 1 << 20, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr));
  T_DriverType ntfs = {nullptr, sectorsNeeded, geometry};
  DriverManager::registerType(FS_TYPE_NTFS, ntfs);
  DriverManager::registerType(9, ntfs);  // outside the table: ignored
  EXPECT_EQ(0u, DriverManager::bootSectorsNeeded(9, 512));
  EXPECT_EQ(16u, DriverManager::bootSectorsNeeded(FS_TYPE_NTFS, 512));
  EXPECT_EQ(0u, DriverManager::bootSectorsNeeded(FS_TYPE_NTFS, 0));
  u16 sectorSize = 0;
  u8 partitionType = 0;
  EXPECT_TRUE(DriverManager::readBootGeometry(FS_TYPE_NTFS, boot, 512, 1 << 20, &sectorSize,
                                              nullptr, nullptr, nullptr, nullptr, nullptr,
                                              &partitionType));
  EXPECT_EQ(512u, sectorSize);
  EXPECT_EQ(0x0Cu, partitionType);
  // Spoiling the first byte makes the registered function refuse, and its false must come back to
  // the caller unchanged.
  boot[0] = 0;
  EXPECT_FALSE(DriverManager::readBootGeometry(FS_TYPE_NTFS, boot, 512, 1 << 20, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(DriverManagerTest, DriverOfOneTypeReportsInWords) {
  // Turns the outcome into one string: "driver N" on success, otherwise the text returned through
  // the pointer. It frees that text and releases the driver, so attempts leave no references
  // behind.
  auto attempt = [&](u32 type, bool all) {
    char* text = nullptr;
    IO_Driver* d = DriverManager::getDriverWithOptions(type, support.get(), all, &text, nullptr);
    std::string s = text ? text : "";
    free(text);
    if (d) {
      s = "driver " + std::to_string(d->getStoredType());
      DriverManager::release(d);
    }
    return s;
  };
  EXPECT_EQ("program does not support one of the filesystem option", attempt(FS_TYPE_EXT2, false));
  // Three ways to get no driver: type 5 brings its own reason through error 77, type 4 returns
  // null and gets the general text, and type 3 accepts but has too few capabilities when all are
  // asked for.
  scripts[5].answer = REFUSE_WITH_DRIVER;
  scripts[4].answer = FAIL;
  scripts[3].answer = ACCEPT;
  registerScripts();
  EXPECT_EQ("creator's own reason", attempt(FS_TYPE_EXT2, false));
  EXPECT_EQ("program does not support one of the filesystem option", attempt(FS_TYPE_NTFS, false));
  EXPECT_EQ("program does not support one of the filesystem option", attempt(FS_TYPE_FAT32, true));
  EXPECT_EQ("driver 3", attempt(FS_TYPE_FAT32, false));
  EXPECT_EQ(0u, readUses());  // the support is not opened for this

  // A support has one filesystem at a time. The live FAT16 driver blocks a request for FAT32,
  // while a request for FAT16 shares it and drops back to one reference afterwards.
  ProbeDriver* live = new ProbeDriver(FS_TYPE_FAT16, support.get(), IO_CAP_READ);
  EXPECT_EQ("a driver using a different filesystem type already exists", attempt(FS_TYPE_FAT32, false));
  EXPECT_EQ("driver 2", attempt(FS_TYPE_FAT16, false));
  EXPECT_EQ(1u, referencesOf(live));
  DriverManager::release(live);
  EXPECT_EQ(0, ProbeDriver::live);
}

TEST_F(DriverManagerTest, SupportRequestsReachTheDrivers) {
  scripts[4].answer = ACCEPT;
  registerScripts();
  DriverManager::installSupportHooks();
  // From here on the test uses only the support layer's functions, which reach the manager through
  // the hooks just installed.
  IO_Driver* d = supportGetDriver(support.get(), 0, nullptr);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(FS_TYPE_NTFS, d->getStoredType());
  char* label = supportGetVolumeLabel(d);
  EXPECT_STREQ("LABEL", label);
  free(label);
  supportReleaseDriver(d);
  EXPECT_EQ(0, ProbeDriver::live);

  // A write through a support tells the on-disk drivers working on that very support.
  qvtest::ScopedSupport other(qvtest::FakeSupport::inMemory(8));
  other->setFakeIdentity(SUPPORT_KIND_DISK, 9);
  ASSERT_TRUE(support.open());  // a driver reads an opened support
  ASSERT_TRUE(other.open());
  qvtest::FakeDriver* mine = qvtest::FakeDriver::create(512, 16, support.get());
  qvtest::FakeDriver* theirs = qvtest::FakeDriver::create(512, 16, other.get());
  // Sector 7 and count 3 must arrive as one pair at the driver on this support, and nothing at the
  // driver on the other.
  supportSectorsWritten(support.get(), 7, 3);
  ASSERT_EQ(1u, mine->changedSectors.size());
  EXPECT_EQ(7u, mine->changedSectors[0].first);
  EXPECT_EQ(3u, mine->changedSectors[0].second);
  EXPECT_TRUE(theirs->changedSectors.empty());
  // Both drivers are released while the supports they were created on still exist; other is
  // destroyed on leaving the test.
  DriverManager::release(mine);
  DriverManager::release(theirs);
}

TEST_F(DriverManagerTest, FirstDriverConnectsTheWriteNotice) {
  // The hooks are global and an earlier test may have installed them. They are emptied to show
  // what the first driver connects by itself, then put back for the tests that follow.
  T_SupportHooks saved = supportHooks;
  supportHooks = T_SupportHooks();
  qvtest::FakeDriver* d = qvtest::FakeDriver::create();
  // Caches hear of writes as soon as a driver exists; probing stays the entry point's choice.
  EXPECT_NE(nullptr, supportHooks.sectorsWritten);
  EXPECT_EQ(nullptr, supportHooks.getDriver);
  DriverManager::release(d);
  supportHooks = saved;
}

}  // namespace
