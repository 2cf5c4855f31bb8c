/*
 * Sets the variable and processor count on a fake platform and compares what threadCount returns,
 * so parsing is tested through it.
 */
#include "run/thread_count.h"

#include <gtest/gtest.h>

#include "testing/fake_platform.h"

namespace quillmar {
namespace {

TEST(ThreadCount, TheVariableOrTheProcessors) {
  struct Case {
    const char* variable;  // nullptr: not set
    unsigned processors;
    // With the variable unset, 200 processors less one are 199, cut to kDefaultMostThreads, and 0
    // processors count as one.
    unsigned threads;
  } cases[] = {
      {nullptr, 1, 1},   {nullptr, 2, 2},  {nullptr, 3, 2},  {nullptr, 15, 14},
      {nullptr, 200, kDefaultMostThreads}, {nullptr, 0, 1},
      {"1", 15, 1},      {"15", 4, 15},    {"2", 1, 2},
      {"0", 4, 3},       {"", 4, 3},       {"4x", 4, 3},
      {"-2", 4, 3},      {" 2", 4, 3},     {"99999999999", 3, kMostThreads},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so an unset row inherits no variable.
    FakePlatform platform;
    platform.processors = c.processors;
    if (c.variable) platform.env = {std::string("QUILLMAR_THREADS=") + c.variable};
    EXPECT_EQ(threadCount(platform), c.threads)
        << (c.variable ? c.variable : "(unset)") << ", " << c.processors << " processors";
  }
}

}  // namespace
}  // namespace quillmar
