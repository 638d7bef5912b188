// A scripted terminal for the keyboard and mouse tests: keys, curses mouse reports, gpm
// events and the live modifier state come from queues the test fills, so the translation
// runs with no terminal at all.
#ifndef QV_TESTS_PLATFORM_FAKE_INPUT_H
#define QV_TESTS_PLATFORM_FAKE_INPUT_H

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "platform/input.h"

namespace fakeinput {

// Input code calls the functions below through the terminalInput table, which install() fills and
// resets. A test then queues keys, reports or gpm events and sets the answer flags, and pollAll()
// runs the real InputEvent::poll() over them and returns the results as comparable Seen records.
// Calls that would change the terminal or gpm are logged as text in calls, so a test can check
// their order. All of this state is global to the process, so a test that skips install() inherits
// what the previous one left.
struct Key {
  int result;  // wide: 0 character, 0x100 function key; narrow: the code
  unsigned code;
};

inline std::deque<Key> keys;
inline std::deque<T_CursesMouseEvent> reports;
inline std::deque<T_GpmMouseEvent> gpmEvents;
inline bool liveAnswers = false;
inline u32 liveState = 0;
inline bool ungetRefused = false;
inline u32 maskGranted = 0x1E739CEF;
inline bool modeString = true;
inline int gpmAnswer = -1;
inline bool zeroBased = true;
inline std::vector<std::string> calls;

// Returns -1 and leaves the code untouched when the queue is dry. The first argument is ignored: a
// queued key carries its own result, so the test must queue keys in the form that matches
// consoleInputState.wide.
inline int readKey(bool, u32* code) {
  if (keys.empty()) return -1;
  Key k = keys.front();
  keys.pop_front();
  *code = k.code;
  return k.result;
}
// The key goes to the front, so the next read gets it before anything still queued. A wide key
// comes back with result 0, a narrow one with the code itself.
inline bool ungetKey(bool wide, u32 code) {
  if (ungetRefused) return false;
  keys.push_front({wide ? 0 : int(code), code});
  return true;
}
inline bool getMouse(T_CursesMouseEvent* e) {
  if (reports.empty()) return false;
  *e = reports.front();
  reports.pop_front();
  return true;
}
inline bool liveModifiers(u32* m) {
  if (!liveAnswers) return false;
  *m = liveState;
  return true;
}
// The grant does not depend on which bits were wanted: a nonzero request gets maskGranted, and
// zero gets 0.
inline u32 mouseMask(u32 wanted) {
  calls.push_back("mask " + std::to_string(wanted));
  return wanted ? maskGranted : 0;
}
inline bool hasMouseModeString() { return modeString; }
inline void sendParamString(const char* cap, int p) {
  calls.push_back(std::string("send ") + cap + " " + std::to_string(p));
}
inline int gpmOpen(int) {
  calls.push_back("gpm open");
  return gpmAnswer;
}
inline void gpmClose() { calls.push_back("gpm close"); }
inline bool gpmRead(T_GpmMouseEvent* e) {
  if (gpmEvents.empty()) return false;
  *e = gpmEvents.front();
  gpmEvents.pop_front();
  return true;
}
inline bool gpmZeroBased() { return zeroBased; }

// Installs the fake with empty queues, narrow keys and no mouse.
inline void install() {
  keys.clear();
  reports.clear();
  gpmEvents.clear();
  calls.clear();
  liveAnswers = false;
  liveState = 0;
  ungetRefused = false;
  maskGranted = 0x1E739CEF;
  modeString = true;
  gpmAnswer = -1;
  zeroBased = true;
  terminalInput = {readKey, ungetKey, getMouse, liveModifiers, mouseMask, hasMouseModeString,
                   sendParamString, gpmOpen, gpmClose, gpmRead, gpmZeroBased};
  consoleInputState.wide = false;
  consoleInputState.mouseActive = false;
  memset(&mouseState, 0, sizeof mouseState);
}

// Narrow bytes or codes.
inline void type(std::initializer_list<int> codes) {
  for (int c : codes) keys.push_back({c, unsigned(c)});
}
// The u8 cast keeps bytes above 0x7F positive where char is signed: 0xFF is queued as 255, not as
// -1, which readKey uses for no input.
inline void typeText(const char* s) {
  for (; *s; s++) keys.push_back({u8(*s), u8(*s)});
}

// Every event one poll after another produces until the input runs dry.
struct Seen {
  u32 kind, key, modifiers, buttons, x, y, doubleClick;
  bool operator==(const Seen& o) const {
    return kind == o.kind && key == o.key && modifiers == o.modifiers && buttons == o.buttons &&
           x == o.x && y == o.y && doubleClick == o.doubleClick;
  }
};
inline std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{kind " << s.kind << " key 0x" << std::hex << s.key << " mods 0x" << s.modifiers
            << std::dec << " buttons " << s.buttons << " at " << s.x << "," << s.y << " dc "
            << s.doubleClick << "}";
}
inline Seen key(u32 k, u32 mods = 0) { return {EVENT_KEY, k, mods, 0, 0, 0, 0}; }
inline Seen mouse(u32 buttons, u32 x, u32 y, u32 mods = 0, u32 dc = 0) {
  return {EVENT_MOUSE, NO_KEY, mods, buttons, x, y, dc};
}

// A poll may consume input and report nothing, so a false result ends the loop only once the three
// queues are empty. maxPolls bounds the loop if the input is never consumed.
inline std::vector<Seen> pollAll(int maxPolls = 32) {
  std::vector<Seen> out;
  for (int i = 0; i < maxPolls; i++) {
    InputEvent ev;
    ev.reset();
    bool got = ev.poll();
    if (got) out.push_back({ev.kind, ev.key, ev.modifiers, ev.buttons, ev.x, ev.y, ev.doubleClick});
    else if (keys.empty() && reports.empty() && gpmEvents.empty()) break;
  }
  return out;
}

}  // namespace fakeinput

#endif
