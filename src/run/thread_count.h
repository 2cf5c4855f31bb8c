// How many threads the statistics may use: QUILLMAR_THREADS when it holds a
// number from 1 up (1 keeps the run on its one thread), otherwise the
// processors the process may run on, less one, up to kDefaultMostThreads.
#ifndef QUILLMAR_RUN_THREAD_COUNT_H_
#define QUILLMAR_RUN_THREAD_COUNT_H_

#include <string_view>

#include "platform/platform.h"

namespace quillmar {

// More than this many threads are never started, whatever is asked.
constexpr unsigned kMostThreads = 256;
// Without QUILLMAR_THREADS, one processor is left to the rest of the
// machine when there are three or more: every parallel step waits for its
// slowest thread, and on a machine with all processors busy one of them is
// sure to be slow (measured on a busy board of 2M calls with 15 processors:
// 15 threads took 1.14 times as long as 14). And no more than this many:
// each thread holds a block of the log and what it adds to every name.
constexpr unsigned kDefaultMostThreads = 32;

// The thread count a value of QUILLMAR_THREADS asks for, or 0 when it asks
// for none (empty, not a decimal number, or 0).
unsigned parseThreadCount(std::string_view value);

unsigned threadCount(Platform& platform);

}  // namespace quillmar

#endif  // QUILLMAR_RUN_THREAD_COUNT_H_
