// The wall clock in milliseconds and a pause, for the throttles and loops that wait a moment.
#ifndef QV_FOUNDATION_CLOCK_H
#define QV_FOUNDATION_CLOCK_H

#include "foundation/types.h"

u64 clockMilliseconds();
void pauseMilliseconds(u32 milliseconds);

#endif
