// Program texts as the standard strings the tests compare against.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/stringarray.h"

namespace qvtest {

// Every text of the list in order; a null slot reads "(null)".
std::vector<std::string> toVector(const StringArray& list);

// A list holding copies of the texts, in order.
StringArray rows(std::initializer_list<const char*> texts);

// A heap text handed over by the code under test, freed; null reads "(null)".
std::string take(char* text);

// The text without the line ends and blanks that end it (a command's output, say).
std::string trim(std::string text);

}  // namespace qvtest
