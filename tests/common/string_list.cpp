/*
 * Converts between the program's string lists or heap texts and standard strings, writing null as
 * "(null)" so that a failed comparison shows it.
 */
#include "common/string_list.h"

#include <stdlib.h>

#include "foundation/stringarray.h"

namespace qvtest {

std::vector<std::string> toVector(const StringArray& list) {
  std::vector<std::string> out;
  for (size_t i = 0; i < list.getCount(); i++) out.push_back(list[i] ? list[i] : "(null)");
  return out;
}

StringArray rows(std::initializer_list<const char*> texts) {
  StringArray a;
  for (const char* t : texts) a.add(t);
  return a;
}

std::string take(char* text) {
  // Copied before the free; free(nullptr) does nothing, so null needs no branch.
  std::string s = text ? text : "(null)";
  free(text);
  return s;
}

std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace qvtest
