// The module state of the path layer, shared by its source files only.
#ifndef QV_SUPPORT_IO_WRAPPER_STATE_H
#define QV_SUPPORT_IO_WRAPPER_STATE_H

#include "foundation/arrays.h"
#include "foundation/types.h"
#include "support/io_wrapper.h"

namespace iowrap {

extern IO_Driver* hostDriver;
extern IO_Driver* currentDriver;
extern IO_Driver* lastErrorDriver;
extern u32 lastErrorCode;
extern u32 nextMountNumber;
extern void (*changeCallback)();
#ifdef _WIN32
// 0 untouched, 1 changed through the host driver, 2 changed through a program mount.
extern u32 driveLetterStates[32];
#endif

BasicArray<IO_Wrapper::T_MountList>& mountList();

// The last error becomes one of the layer's own codes.
inline void setOwnError(u32 code) {
  lastErrorDriver = nullptr;
  lastErrorCode = code;
}

// True when some support is held for writing (only then can a host path be refused).
bool anySupportHeldForWriting();

}  // namespace iowrap

#endif
