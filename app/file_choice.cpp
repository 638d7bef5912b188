// The file-choice windows' module state.
#include "app/file_choice.h"

#include "foundation/memory.h"

namespace {

// The choice windows keep nothing between runs yet: there is nothing to release.
void releaseFileChoice() {}

}  // namespace

void initFileChoice() { registerExitHandler(releaseFileChoice); }
