/*
 * Reads wall time and sleeps through the system's time calls.
 */
#include "foundation/clock.h"

#include <sys/time.h>
#include <time.h>

u64 clockMilliseconds() {
  struct timeval tv;
  gettimeofday(&tv, 0);
  return u64(tv.tv_sec) * 1000 + u64(tv.tv_usec) / 1000;
}

void pauseMilliseconds(u32 milliseconds) {
  struct timespec ts;
  ts.tv_sec = milliseconds / 1000;
  // Only the remainder goes here, below one second: 1500 gives 1 s and 500000000 ns.
  ts.tv_nsec = long(milliseconds % 1000) * 1000000L;
  nanosleep(&ts, 0);
}
