// The directory chooser over the path layer: the drive list holds the host roots and the
// program's mounts, a mounted filesystem's directory is shown from its path, and choosing a
// drive in the list gives the tree that drive.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "common/fake_console.h"
#include "common/fake_driver.h"
#include "common/fake_support.h"
#include "common/path_layer.h"
#include "common/scripted_ui.h"
#include "support/driver_manager.h"
#include "support/io_wrapper.h"
#include "ui/ligne.h"
#include "ui/liste.h"
#include "views/dirchooser.h"
#include "views/dirtree.h"

namespace {

using qvtest::FakeConsole;
using qvtest::FakeDriver;
using qvtest::FakeSupport;
using qvtest::ScopedSupport;
using qvtest::ScriptedUi;

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new qvtest::PathLayerEnvironment);

std::string take(char* text) {
  std::string s = text ? text : "(null)";
  free(text);
  return s;
}

TEST(FenetreRepertoire, ListsMountsAndShowsAMountedDirectory) {
  FakeConsole screen(100, 30);
  ScriptedUi ui;
  ScopedSupport support(FakeSupport::inMemory(64));
  ASSERT_TRUE(support.open());  // a mounted driver reads an opened support
  FakeDriver* d = FakeDriver::create(512, 256, support.get());
  u64 docs = d->addDirectory(d->rootId(), "docs");
  d->addDirectory(docs, "inner");
  u32 number = IO_Wrapper::mount(d, false);
  ASSERT_NE(number, u32(IOWRAP_NOT_A_MOUNT));
  std::string mount = take(IO_Wrapper::mountName(number));
  {
    bool failed = true;
    FenetreRepertoire chooser(&failed, (mount + "/docs").c_str(), true, true, "Copy destination",
                              "Destination directory:", nullptr, kAutoSizeRect);
    EXPECT_FALSE(failed);
    bool listed = false, host = false;
    for (size_t i = 0; i < chooser.drives->getItemCount(); i++) {
      std::string line = chooser.drives->getItem(i);
      listed = listed || line == mount;
      host = host || line.rfind("/", 0) == 0;
    }
    EXPECT_TRUE(listed) << mount;
    EXPECT_TRUE(host);
    EXPECT_EQ(take(chooser.getSelectedPath()), mount + "/docs");
    EXPECT_EQ(std::string(chooser.directoryLine->buffer), mount + "/docs");
    EXPECT_EQ(std::string(chooser.tree->getItem(0)), mount + "/");
    // A path below that does not exist stops the walk and reports it.
    EXPECT_FALSE(chooser.setDirectory((mount + "/docs/missing").c_str()));
    EXPECT_EQ(take(chooser.getSelectedPath()), mount + "/docs");
    // The host root chosen in the drive list takes the tree to the host.
    Rectangle place;
    centredRect(place, chooser.getPreferredWidth(), chooser.getPreferredHeight());
    chooser.setPlace(place);
    chooser.display();
    chooser.activate(ACTIVATE_RESTORE);
    for (size_t i = 0; i < chooser.drives->getItemCount(); i++)
      if (std::string(chooser.drives->getItem(i)) == "/") chooser.drives->setCurrentItem(i);
    InputEvent choose;
    choose.reset();
    choose.setCommand(DIRCHOOSER_CMD_DRIVE);
    chooser.handleEvent(choose);
    EXPECT_EQ(choose.kind, u32(EVENT_NONE));
    EXPECT_EQ(std::string(chooser.tree->getItem(0)), "/");
    EXPECT_EQ(std::string(chooser.directoryLine->buffer), "/");
    std::string text;
    for (u32 y = 1; y <= screen.height; y++) text += screen.row(y);
    EXPECT_NE(text.find("Create dir"), std::string::npos);
    EXPECT_NE(text.find("Mount"), std::string::npos);
  }
  IO_Wrapper::unmount(d, nullptr);
  DriverManager::release(d);
}

// The drive list is reached and used from the keyboard: the tree has the focus when the
// dialog is shown, Tab goes to the drives, Up to the host root, Enter switches the tree to it
// and the dialog goes on running.
TEST(FenetreRepertoire, KeyboardChoosesADrive) {
  FakeConsole screen(100, 30);
  ScriptedUi ui;
  ScopedSupport support(FakeSupport::inMemory(64));
  ASSERT_TRUE(support.open());
  FakeDriver* d = FakeDriver::create(512, 256, support.get());
  d->addDirectory(d->rootId(), "docs");
  u32 number = IO_Wrapper::mount(d, false);
  ASSERT_NE(number, u32(IOWRAP_NOT_A_MOUNT));
  std::string mount = take(IO_Wrapper::mountName(number));
  {
    bool failed = true;
    FenetreRepertoire chooser(&failed, (mount + "/docs").c_str(), true, true, "Copy destination",
                              "Destination directory:", nullptr, kAutoSizeRect);
    ASSERT_FALSE(failed);
    Rectangle place;
    centredRect(place, chooser.getPreferredWidth(), chooser.getPreferredHeight());
    chooser.setPlace(place);
    chooser.display();
    chooser.activate(ACTIVATE_RESTORE);  // as the interface shows a dialog
    size_t host = NO_INDEX;
    for (size_t i = 0; i < chooser.drives->getItemCount(); i++)
      if (std::string(chooser.drives->getItem(i)) == "/") host = i;
    ASSERT_NE(host, NO_INDEX);
    ASSERT_NE(chooser.drives->current, host);
    EXPECT_TRUE(chooser.tree->isActive());
    screen.input.key(KC_TAB);
    for (size_t i = chooser.drives->current; i > host; i--) screen.input.key(KC_UP);
    screen.input.key(KC_ENTER);
    EXPECT_EQ(chooser.run(), qvtest::kScriptEnd);
    EXPECT_EQ(chooser.drives->current, host);
    EXPECT_EQ(std::string(chooser.tree->getItem(0)), "/");
    EXPECT_EQ(std::string(chooser.directoryLine->buffer), "/");
    // Back to the mount the same way: the tree shows the mounted filesystem again.
    for (size_t i = 0; i < chooser.drives->getItemCount(); i++)
      if (std::string(chooser.drives->getItem(i)) == mount) {
        for (size_t k = host; k < i; k++) screen.input.key(KC_DOWN);
      }
    screen.input.key(KC_ENTER);
    EXPECT_EQ(chooser.run(), qvtest::kScriptEnd);
    EXPECT_EQ(std::string(chooser.tree->getItem(0)), mount + "/");
  }
  IO_Wrapper::unmount(d, nullptr);
  DriverManager::release(d);
}

}  // namespace
