// How many threads the statistics may use: QUILLMAR_THREADS when it holds a
// number from 1 up (1 keeps the run on its one thread), otherwise every
// processor the process may run on, up to kDefaultMostThreads.
#ifndef QUILLMAR_RUN_THREAD_COUNT_H_
#define QUILLMAR_RUN_THREAD_COUNT_H_

#include <string_view>

#include "platform/platform.h"

namespace quillmar {

// More than this many threads are never started, whatever is asked.
constexpr unsigned kMostThreads = 256;
// Without QUILLMAR_THREADS no more than this many: each stretch of the log
// holds most of a board's names again, so beyond it the copies cost more
// than the threads bring (measured on a busy board: 8 threads 42 ms, 15
// threads 66 ms), and every thread adds a copy of the names to the peak
// memory: 7 threads merge a busy or a huge board as fast as 8, with about
// 9 MB less at the peak on a board of 80,000 names.
constexpr unsigned kDefaultMostThreads = 7;

// The thread count a value of QUILLMAR_THREADS asks for, or 0 when it asks
// for none (empty, not a decimal number, or 0).
unsigned parseThreadCount(std::string_view value);

unsigned threadCount(Platform& platform);

}  // namespace quillmar

#endif  // QUILLMAR_RUN_THREAD_COUNT_H_
