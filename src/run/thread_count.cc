/*
 * Takes the count asked for in the environment, where 0 stands for no usable request, or else
 * derives one from the processors.
 */
#include "run/thread_count.h"

#include <algorithm>

#include "platform/environment.h"

namespace quillmar {

unsigned parseThreadCount(std::string_view value) {
  if (value.empty()) return 0;
  unsigned count = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return 0;
    // Capped at every digit, the product stays at 2569 or less and cannot wrap.
    count = std::min(kMostThreads, count * 10 + unsigned(c - '0'));
  }
  return count;
}

unsigned threadCount(Platform& platform) {
  unsigned asked = parseThreadCount(lookupEnvironment(platform, kThreadsVariable));
  if (asked != 0) return asked;
  unsigned processors = std::max(platform.processorCount(), 1u);
  return std::min(processors > 2 ? processors - 1 : processors, kDefaultMostThreads);
}

}  // namespace quillmar
