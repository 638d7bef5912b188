// The path layer over the host-file driver, as the program starts it, for tests that reach
// image or host files through it.
#ifndef QV_TESTS_COMMON_PATH_LAYER_H
#define QV_TESTS_COMMON_PATH_LAYER_H

#include <gtest/gtest.h>

#include "hosts/hostfs.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"

namespace qvtest {

// Registers the host-file type and makes its driver the native one of the path layer, which
// keeps its own reference; shut down when the test program ends.
class PathLayerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    IO_Standard::registerType();
    IO_Driver* host = DriverManager::defaultDriver();
    IO_Wrapper::init(host);
    DriverManager::release(host);
  }
  void TearDown() override { IO_Wrapper::shutdown(); }
};

}  // namespace qvtest

#endif
