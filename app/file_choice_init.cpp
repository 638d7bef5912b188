// The file-choice module's start-up, kept apart from the windows so that the start-up
// links without them.
#include "app/file_choice.h"

#include "foundation/memory.h"

namespace {

// The choice windows keep nothing between runs: there is nothing to release.
void releaseFileChoice() {}

}  // namespace

void initFileChoice() { registerExitHandler(releaseFileChoice); }
