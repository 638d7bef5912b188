// A program string list as the standard vector the tests compare against.
#pragma once

#include <string>
#include <vector>

class StringArray;

namespace qvtest {

// Every text of the list in order; a null slot reads "(null)".
std::vector<std::string> toVector(const StringArray& list);

}  // namespace qvtest
