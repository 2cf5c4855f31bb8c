#include "run/node_lookup.h"

#include <gtest/gtest.h>

#include "failure/fatal.h"
#include "testing/fake_platform.h"
#include "testing/test_board.h"

namespace quillmar {
namespace {

struct LookupRun {
  std::string directory;
  int stop = 0;  // exit code when the lookup ended the run
  bool fatal = false;
};

LookupRun lookup(FakePlatform& platform, std::string_view node) {
  LookupRun result;
  try {
    result.directory = locateDataDirectory(platform, node);
  } catch (const RunEnd& end) {
    result.stop = end.code;
    result.fatal = end.fatal;
  }
  return result;
}

TEST(LocateDataDirectory, PrefersDesireThenSystem) {
  struct Case {
    std::vector<std::string> env;
    std::string opened;
  } cases[] = {
      {{"SYSTEM=S:\\", "DESIRE=D:"}, "D:\\config.1"},
      {{"DESIRE=", "SYSTEM=S:"}, "S:\\config.1"},
      {{"SYSTEM=C:\\BBS\\"}, "C:\\BBS\\\\config.1"},  // no separator removed
      {{"DESIRE= bbs "}, " bbs \\config.1"},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    platform.env = c.env;
    platform.files[c.opened].content = makeConfig("C:\\DATA");
    LookupRun run = lookup(platform, "1");
    EXPECT_EQ(run.stop, 0);
    EXPECT_EQ(run.directory, "C:\\DATA");
    EXPECT_EQ(platform.opened, std::vector<std::string>{c.opened});
  }
}

TEST(LocateDataDirectory, NoEnvironmentIsAnExpectedStop) {
  FakePlatform platform;
  platform.env = {"desire=C:\\BBS", "DESIRE=", "SYSTEMX=C:\\"};
  LookupRun run = lookup(platform, "1");
  EXPECT_EQ(run.stop, 1);
  EXPECT_FALSE(run.fatal);
  EXPECT_EQ(platform.console, "*** error : no DESIRE or SYSTEM environment set.\r\n");
  EXPECT_TRUE(platform.opened.empty());
}

TEST(LocateDataDirectory, NodeIsAppendedVerbatimAndNameCutAt79) {
  FakePlatform platform;
  std::string install(70, 'i');
  platform.env = {"DESIRE=" + install};
  lookup(platform, "12345678");
  ASSERT_EQ(platform.opened.size(), 1u);
  EXPECT_EQ(platform.opened[0], install + "\\config.1");  // 79 bytes
}

TEST(LocateDataDirectory, ReadsTheTextAtOffset174) {
  struct Case { std::string config, directory; } cases[] = {
      {makeConfig(""), ""},
      {makeConfig(std::string(255, 'd')), std::string(255, 'd')},
      {makeConfig("C:\\BBS\\DATA\\", 20000), "C:\\BBS\\DATA\\"},
      {makeConfig("x", 10000), "x"},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    platform.env = {"DESIRE=C:"};
    platform.files["C:\\config.1"].content = c.config;
    LookupRun run = lookup(platform, "1");
    EXPECT_EQ(run.stop, 0);
    EXPECT_EQ(run.directory, c.directory);
    EXPECT_EQ(platform.calls(Step::kRead), 1);  // one request for the block
    EXPECT_EQ(platform.openHandles(), 0u);      // closed again
  }
}

TEST(LocateDataDirectory, FailuresEndTheRunWithTheirNumber) {
  struct Case {
    const char* what;
    size_t size;
    bool readOnly;
    Step step;
    int number;  // injected at the step's first call; 0 for none
    int expected;
    int closes;  // a file that was opened is closed, also after a failed read
  } cases[] = {
      {"short file", 9999, false, Step::kOpen, 0, 100, 1},
      {"empty file", 0, false, Step::kOpen, 0, 100, 1},
      {"read-only", 10000, true, Step::kOpen, 0, 5, 0},
      {"open fails", 10000, false, Step::kOpen, 4, 4, 0},
      {"drive not ready", 10000, false, Step::kRead, 152, 152, 1},
      {"close fails", 10000, false, Step::kClose, 162, 162, 1},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    platform.env = {"DESIRE=C:"};
    auto& file = platform.files["C:\\config.1"];
    file.content = makeConfig("D", c.size);
    file.readOnly = c.readOnly;
    if (c.number) platform.failAt(c.step, 1, c.number);
    LookupRun run = lookup(platform, "1");
    EXPECT_TRUE(run.fatal) << c.what;
    EXPECT_EQ(run.stop, c.expected) << c.what;
    EXPECT_EQ(platform.console, "") << c.what;
    EXPECT_EQ(platform.calls(Step::kClose), c.closes) << c.what;
    EXPECT_EQ(platform.openHandles(), 0u) << c.what;
  }
  FakePlatform missing;
  missing.env = {"DESIRE=C:"};
  EXPECT_EQ(lookup(missing, "1").stop, 2);
}

}  // namespace
}  // namespace quillmar
