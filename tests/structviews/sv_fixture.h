// Shared pieces of the structure-view tests: a structure window built headless over bytes
// (on a fake screen), edits made as the user makes them (text typed into a field's line),
// and the real images the identity tables read.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "common/fake_console.h"
#include "common/screen_root.h"
#include "common/tools.h"
#include "platform/inputevent.h"
#include "structviews/checksum_review.h"
#include "structviews/dialogs.h"
#include "structviews/fsitem.h"
#include "structviews/fswindow.h"
#include "structviews/hexfield.h"

namespace svtest {

typedef T_FileSystemItemDesc D;

inline D rec(const char* label, u32 kind, u32 size, u32 repeat = 0, D* children = nullptr,
             u64 nbChildren = 0, u64 elementNumber = 0) {
  D d;
  memset(&d, 0, sizeof d);
  d.elementNumber = elementNumber;
  d.sizeWord = size;
  d.label = label;
  d.kind = kind;
  d.repeatWord = repeat;
  d.children = children;
  d.nbChildren = nbChildren;
  return d;
}

// A window over a copy of the bytes; the bytes live as long as the view.
struct View {
  std::vector<u8> bytes;
  FileSystemWindow* w = nullptr;
  View(const std::vector<u8>& data, std::vector<D>& table, bool updateLinks,
       u32 perChunk = 0, T_StepFunction step = nullptr, u64 first = 0, u64 last = 0,
       u64 reach = 0)
      : bytes(data) {
    SizeCounter c{1 << 16, 64, 64};
    w = new FileSystemWindow("View", bytes.size(), bytes.empty() ? nullptr : bytes.data(),
                             table.size(), table.data(), perChunk, nullptr, updateLinks, reach,
                             nullptr, 0, nullptr, step, first, last, &c);
  }
  ~View() { delete w; }
  std::vector<u8> edited() {
    u8* out = w->getEditedContent();
    std::vector<u8> v(out, out + bytes.size());
    free(out);
    return v;
  }
  FileSystemItem* item(u64 lineNumber) { return w->root->itemAtLine(lineNumber - 1); }
  // The first item whose label text is `label` (labels carry no trailing blank).
  FileSystemItem* byLabel(const std::string& label) {
    for (size_t i = 0; i < w->labelTexts.getCount(); i++)
      if (label == w->labelTexts[i]) return w->labelItems[i];
    return nullptr;
  }
  View(const View&) = delete;
  View& operator=(const View&) = delete;
};

// Types a new text into an item's line as an edit of the user.
inline void typeInto(FileSystemItem* item, const char* text) {
  Ligne* l = static_cast<Ligne*>(item->line);
  l->SetText(text);
  l->fieldFlags |= LIGNE_CHANGED;
}

inline std::string shown(FileSystemItem* item) {
  Ligne* l = static_cast<Ligne*>(item->line);
  return l && l->buffer ? l->buffer : "";
}

// What an item's line draws at its own width, the cursor first at the start of its text,
// then after its end (End, as a person editing it does); the arrows read as < and >.
// The line is drawn alone at the top left of the screen, wherever its window would put it.
inline std::vector<std::string> drawnLine(qvtest::FakeConsole& screen, ObjetEcran* line) {
  u32 w = line->getPreferredWidth();
  ObjetEcran* parent = line->parent;
  Rectangle place = line->rect;
  line->parent = nullptr;
  line->setPlace(Rectangle{1, 1, w, 1});
  line->display();
  line->activate(ACTIVATE_RESTORE);
  std::vector<std::string> out{screen.text(1, 1, w)};
  InputEvent e = qvtest::keyEvent(KC_END);
  line->handleEvent(e);
  line->display();
  out.push_back(screen.text(1, 1, w));
  line->deactivate();
  line->undisplay();
  line->setPlace(place);
  line->parent = parent;
  return out;
}

// The line a value shows as when it fits its field: a blank, the digits, blanks to the width.
inline std::string wholeValue(const std::string& digits, u32 width) {
  std::string s = " " + digits;
  return s.size() < width ? s + std::string(width - s.size(), ' ') : s;
}

inline std::vector<u8> bytesOf(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

// Bytes of a file at an offset.
inline std::vector<u8> slice(const std::string& path, u64 offset, u64 n) {
  std::vector<unsigned char> all;
  if (!qvtest::readFile(path, &all) || all.size() < offset + n) return {};
  return std::vector<u8>(all.begin() + offset, all.begin() + offset + n);
}

// The questions asked before a write whose checksum is stale, answered from the test: each
// text kept in `asked`, every one answered `answer` while the object lives.
struct ChecksumQuestions {
  static inline std::vector<std::string> asked;
  static inline u32 answer = CMD_CANCEL;
  static u32 ask(const char*, const char* text) {
    asked.push_back(text);
    return answer;
  }
  T_ChecksumQuestion saved = checksumQuestion;
  explicit ChecksumQuestions(u32 a) {
    asked.clear();
    answer = a;
    checksumQuestion = ask;
  }
  ~ChecksumQuestions() { checksumQuestion = saved; }
};

}  // namespace svtest
