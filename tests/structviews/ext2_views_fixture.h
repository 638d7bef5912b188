// Shared pieces of the ext2 structure-view tests: a display on a mke2fs image (detection,
// configuration and explore driver as the program makes them), the views built by their
// builders over the image's own bytes, fields found by label, Enter pressed on a field.
#pragma once

#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../fs/ext2/ext2_fixtures.h"
#include "app/support_display.h"
#include "app/textuserinterface.h"
#include "common/fake_console.h"
#include "common/fake_support.h"
#include "common/tools.h"
#include "fs/ext2/ext2_explore.h"
#include "structviews/ext2views.h"
#include "structviews/fswindow.h"
#include "app/displaycontent.h"

namespace e2v {

class SpyTextUi : public TextUserInterface {
 public:
  SpyTextUi() : TextUserInterface(nullptr, nullptr), previous(userInterface) { userInterface = this; }
  ~SpyTextUi() override { userInterface = previous; }
  void runError() override { errors.push_back(errorText ? errorText : ""); }
  bool runQuestion(bool) override { return true; }
  bool pollTransferCancel() override { return false; }
  bool pollCancelRequest() override { return false; }
  std::vector<std::string> errors;
  UserInterface* previous;
};

inline std::string trimmed(const char* s) {
  std::string t = s ? s : "";
  while (!t.empty() && (t.back() == ' ' || t.back() == ':')) t.pop_back();
  size_t i = 0;
  while (i < t.size() && (t[i] == ' ' || t[i] == '^')) i++;
  return t.substr(i);
}

// A display showing the image, the display's configuration as detection made it.
struct Display {
  qvtest::FakeConsole screen{120, 40};
  SpyTextUi ui;
  qvtest::ScopedSupport fake;
  SupportDisplay* display = nullptr;
  std::string image;
  Display(const std::string& path, bool readOnly = true, u16 sectorSize = 512) : image(path) {
    installDisplayContent();
    fake.reset(qvtest::FakeSupport::onFile(path, sectorSize, readOnly));
    fake.open();
    display = new SupportDisplay(nullptr, nullptr, ui.getScreenArea(), false);
    ui.windows->add(display);
    ui.windows->activateObject(display, ACTIVATE_RESTORE);
    display->setSupport(fake.get(), readOnly);
  }
  ~Display() {
    ui.windows->remove(display);
  }
  const SupportConfiguration& cfg() { return display->currentConfiguration; }
  Ext2_Explore* driver() { return dynamic_cast<Ext2_Explore*>(display->getDriver()); }
  u32 blockSize() { return cfg().clusterSize; }
  std::vector<u8> blocks(u64 first, u64 count) {
    return qvtest::readFile(image, &all) ? std::vector<u8>(all.begin() + first * blockSize(),
                                                           all.begin() + (first + count) * blockSize())
                                         : std::vector<u8>();
  }
  std::vector<unsigned char> all;
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
};

// A view of bytes built by a builder in the display.
struct View {
  std::vector<u8> bytes;
  FileSystemWindow* w = nullptr;
  View(Display& d, ViewAsBuilder builder, const std::vector<u8>& data, u64 first = 0,
       UserParameter* parameter = nullptr)
      : bytes(data) {
    w = builder(bytes.empty() ? nullptr : bytes.data(), bytes.size(), d.display, 1, first, VIEW_EXTRA_NONE, 0,
                "View", parameter);
  }
  ~View() {
    UserParameter* p = w ? w->parameter : nullptr;
    delete w;
    delete p;
  }
  std::vector<u8> edited() {
    u8* out = w->getEditedContent();
    std::vector<u8> v(out, out + bytes.size());
    free(out);
    return v;
  }
  // Every item whose label (blanks, colon and title mark dropped) is `label`, in order.
  std::vector<FileSystemItem*> all(const std::string& label) {
    std::vector<FileSystemItem*> out;
    for (size_t i = 0; i < w->labelTexts.getCount(); i++)
      if (trimmed(w->labelTexts[i]) == label) out.push_back(w->labelItems[i]);
    return out;
  }
  FileSystemItem* field(const std::string& label, size_t n = 0) {
    std::vector<FileSystemItem*> v = all(label);
    return n < v.size() ? v[n] : nullptr;
  }
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (size_t i = 0; i < w->labelTexts.getCount(); i++) out.push_back(trimmed(w->labelTexts[i]));
    return out;
  }
  View(const View&) = delete;
  View& operator=(const View&) = delete;
};

inline std::string text(FileSystemItem* item) {
  if (!item || !item->line) return "";
  Ligne* l = static_cast<Ligne*>(item->line);
  return l->buffer ? l->buffer : "";
}
inline unsigned long long number(FileSystemItem* item) { return strtoull(text(item).c_str(), nullptr, 10); }
inline bool modified(FileSystemItem* item) { return item && item->isModified(); }
inline u32 enter(FileSystemItem* item) { return item && item->enterAction ? item->enterAction(item) : ~0u; }
inline void typeInto(FileSystemItem* item, const std::string& value) {
  Ligne* l = static_cast<Ligne*>(item->line);
  l->SetText(value.c_str());
  l->fieldFlags |= LIGNE_CHANGED;
}

inline u32 le32(const std::vector<u8>& b, size_t at) {
  return u32(b[at]) | u32(b[at + 1]) << 8 | u32(b[at + 2]) << 16 | u32(b[at + 3]) << 24;
}

// Writes bytes into the image at a byte offset.
inline bool patch(const std::string& image, u64 offset, const std::vector<u8>& bytes) {
  FILE* f = fopen(image.c_str(), "r+b");
  bool ok = f && fseeko(f, (off_t)offset, SEEK_SET) == 0 && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f) fclose(f);
  return ok;
}

}  // namespace e2v

#include "app/displaycontent.h"

namespace e2v {

// Shows the location in the display as the program does (its content reads the blocks).
inline FileSystemWindow* show(Display& d, ViewLocation* location) {
  d.display->setPendingView(location);
  d.display->commitPendingView();
  return d.display->getContent() ? d.display->getContent()->structureView : nullptr;
}
// Shows the pending view an Enter action set (result 87).
inline FileSystemWindow* follow(Display& d) {
  d.display->commitPendingView();
  return d.display->getContent() ? d.display->getContent()->structureView : nullptr;
}
inline ViewLocation* blocksOf(Display& d, const char* title, u64 first, u64 count, ViewAsBuilder builder,
                              u64 firstElement = 0, UserParameter* parameter = nullptr) {
  const SupportConfiguration& c = d.cfg();
  return new ViewLocation(title, c.firstDataSector, c.firstClusterNumber, first, count, c.clusterSize, "Block",
                          builder, 1, VIEW_EXTRA_NONE, firstElement, 0, parameter);
}

// Items of a window by trimmed label.
inline std::vector<FileSystemItem*> fields(FileSystemWindow* w, const std::string& label) {
  std::vector<FileSystemItem*> out;
  for (size_t i = 0; w && i < w->labelTexts.getCount(); i++)
    if (trimmed(w->labelTexts[i]) == label) out.push_back(w->labelItems[i]);
  return out;
}

}  // namespace e2v
