// The flush of everything the program mounted: at shutdown with a reporter for each failure,
// and once more as an exit handler, which also releases the path layer's host driver.
#ifndef QV_SUPPORT_EXIT_FLUSH_H
#define QV_SUPPORT_EXIT_FLUSH_H

typedef void (*T_FlushErrorReporter)(const char* text);

// Clears the path layer's change callback, then flushes and unmounts every driver of its
// mount list, newest first, which closes their supports. Each failure goes to the reporter
// (when not null) as "An error occurred when updating filesystem:\n<error>.". True when
// every flush succeeded. After a crash nothing is written: the list is only emptied.
bool flushAllDrivers(T_FlushErrorReporter reporter);

// Registers the exit handler that flushes what is still mounted (without reporter) and
// releases the host driver (IO_Wrapper::shutdown).
void registerFlushAtExit();

#endif
