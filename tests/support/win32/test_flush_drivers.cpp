// The flush at exit of the Windows build, on drivers that log their flushes and deletions:
// mounted drivers go through the path layer, others are flushed and released, the least
// used first and the host-file driver last; failures are reported and never stop the rest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/null_driver.h"
#include "foundation/memory.h"
#include "support/win32/flush_drivers.h"
#include "support/driver_manager.h"
#include "support/io_driver.h"
#include "support/io_wrapper.h"
#include "support/support_registry.h"

namespace {

std::vector<std::string>& events() {
  static std::vector<std::string> e;
  return e;
}

// A driver that answers nothing but its flush, which can be made to fail.
class LoggingDriver : public qvtest::NullDriver {
 public:
  LoggingDriver(const char* name, u32 type, bool flushFails)
      : NullDriver(type), name(name), fails(flushFails) {}
  ~LoggingDriver() override { events().push_back(std::string("delete ") + name); }
  bool flush() override {
    events().push_back(std::string("flush ") + name);
    if (fails) setError(5);
    return !fails;
  }
  char* getCurrentDirectory() override { return checkedStrdup("/"); }
  u64 getClusterSize(const char*) override { return 512; }

 private:
  const char* name;
  bool fails;
};

std::vector<std::string>& reports() {
  static std::vector<std::string> r;
  return r;
}
void collect(char* text) {
  reports().push_back(text);
  // The host driver is still there while any other driver is handled.
  events().push_back(IO_Wrapper::getHostDriver() ? "report, host alive" : "report, host gone");
}

void changed() {}

class FlushDrivers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DriverManager::getCount(), 0u);
    ASSERT_EQ(SupportBlocManager::getCount(), 0u);
    events().clear();
    reports().clear();
    host = new LoggingDriver("host", 0, false);  // one reference, taken by the path layer
    IO_Wrapper::resetDriveStates();
    IO_Wrapper::init(host);
    DriverManager::release(host);
    IO_Wrapper::setChangeCallback(changed);
  }
  LoggingDriver* host = nullptr;
};

TEST_F(FlushDrivers, TheMountedDriverGoesFirstAndTheHostLast) {
  LoggingDriver* fat = new LoggingDriver("fat", 1, false);
  ASSERT_NE(IO_Wrapper::mount(fat, false), IOWRAP_NOT_A_MOUNT);
  DriverManager::release(fat);  // the mount list holds it now
  EXPECT_TRUE(win32::flushAllDrivers(collect));
  EXPECT_EQ(events(), (std::vector<std::string>{"flush fat", "delete fat", "delete host"}));
  EXPECT_EQ(DriverManager::getCount(), 0u);
  EXPECT_EQ(IO_Wrapper::getMountCount(), 0u);
}

TEST_F(FlushDrivers, FailuresAreReportedAndTheRestGoesOn) {
  LoggingDriver* mounted = new LoggingDriver("mounted", 4, true);
  ASSERT_NE(IO_Wrapper::mount(mounted, false), IOWRAP_NOT_A_MOUNT);
  DriverManager::release(mounted);
  // An unmounted driver held twice: flushed and released once per pass until it goes.
  LoggingDriver* loose = new LoggingDriver("loose", 5, true);
  DriverManager::addReference(loose);
  EXPECT_FALSE(win32::flushAllDrivers(collect));
  EXPECT_EQ(DriverManager::getCount(), 0u);
  ASSERT_EQ(reports().size(), 3u);
  EXPECT_NE(reports()[0].find("has generated an error:\n"), std::string::npos) << reports()[0];
  EXPECT_EQ(reports()[1].rfind("An error occurred when updating filesystem:\n", 0), 0u) << reports()[1];
  EXPECT_EQ(events().back(), "delete host");
  for (size_t i = 0; i + 1 < events().size(); i++) EXPECT_NE(events()[i], "report, host gone");
}

TEST_F(FlushDrivers, WithoutAReportNothingIsLost) {
  LoggingDriver* loose = new LoggingDriver("loose", 5, true);
  (void)loose;
  EXPECT_FALSE(win32::flushAllDrivers(nullptr));
  EXPECT_EQ(events(), (std::vector<std::string>{"flush loose", "delete loose", "delete host"}));
}

TEST_F(FlushDrivers, TheExitHandlerRunsAgainOnlyWhileThereIsRoom) {
  new LoggingDriver("loose", 5, false);
  u64 saved = exitHandlerCount;
  exitHandlerCount = MAX_EXIT_HANDLERS;  // a full list: asking for one more would be fatal
  win32::flushAtExit();
  EXPECT_EQ(exitHandlerCount, (u64)MAX_EXIT_HANDLERS);
  EXPECT_EQ(DriverManager::getCount(), 0u);
  exitHandlerCount = saved;
  new LoggingDriver("again", 5, false);
  IO_Driver* third = new LoggingDriver("third", 5, false);
  (void)third;
  win32::flushAtExit();  // two drivers left: it asks to run once more
  EXPECT_EQ(exitHandlerCount, saved + 1);
  EXPECT_TRUE(exitHandlers[saved] == win32::flushAtExit);
  exitHandlerCount = saved;
}

}  // namespace
