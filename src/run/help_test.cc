#include "run/help.h"

#include <gtest/gtest.h>

#include <regex>

#include "run/banner.h"
#include "run/run.h"
#include "testing/fake_platform.h"

namespace quillmar {
namespace {

TEST(Help, AloneShowsItsTextOnStandardOutputAndNothingElse) {
  struct Case {
    const char* tail;
    std::string out;
  };
  const Case cases[] = {
      {"--help", std::string(kHelpText)},
      {" \t--help\r\n", std::string(kHelpText)},
      {"-h", std::string(kHelpText)},
      {"--version", versionText()},
      {"  --version  ", versionText()},
  };
  for (const Case& c : cases) {
    FakePlatform host;
    host.tail = c.tail;
    host.env = {"DESIRE=C:\\BBS"};
    EXPECT_EQ(runQuillmar(host), 0) << c.tail;
    EXPECT_EQ(host.standardOutput, c.out) << c.tail;
    EXPECT_EQ(host.console, "") << c.tail;
    EXPECT_TRUE(host.opened.empty()) << c.tail;
    EXPECT_TRUE(host.created.empty()) << c.tail;
    EXPECT_EQ(host.calls(Step::kWrite), 1) << c.tail;
    EXPECT_EQ(host.handlersRestored, 1) << c.tail;
  }
}

TEST(Help, AnyOtherCommandLineIsARun) {
  // Without DESIRE or SYSTEM every one of these is a node that stops at the
  // environment, after the banner: none shows the help or the version.
  for (const char* tail : {"--help 1", "1 --help", "--version out.bbs",
                           "--help --version", "--HELP", "-h 1", "-H", "-help", "--help=1",
                           "-version", "\"--help\""}) {
    FakePlatform host;
    host.tail = tail;
    EXPECT_EQ(runQuillmar(host), 1) << tail;
    EXPECT_EQ(host.standardOutput, "") << tail;
    EXPECT_EQ(host.console.substr(0, kBannerLines[0].size()), kBannerLines[0])
        << tail;
    EXPECT_NE(host.console.find("no DESIRE or SYSTEM"), std::string::npos)
        << tail;
  }
}

TEST(Help, VersionIsTheProgramNameAndADottedNumber) {
  EXPECT_TRUE(std::regex_match(versionText(),
                               std::regex("quillmar [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << versionText();
}

TEST(Help, TextFitsTheTerminalAndNamesWhatTheRunReads) {
  std::string_view text = kHelpText;
  ASSERT_EQ(text.back(), '\n');
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    EXPECT_LE(end - start, 79u) << text.substr(start, end - start);
    start = end + 1;
  }
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  for (const char* word : {"quillmar <node> [outfile]", "DESIRE", "SYSTEM",
                           "QUILLMAR_DRIVE_X", "QUILLMAR_TRACE", "QUILLMAR_EXCLUDE_FILE",
                           "QUILLMAR_CURRENT_DRIVE", "outfile cut", "may not write",
                           "standard output", "Runtime error", " 255 ", " 101 ", " 160 ",
                           " 203 ", " 217 "})
    EXPECT_NE(text.find(word), std::string_view::npos) << word;
}

TEST(Help, FailedWriteEndsThroughTheFatalPath) {
  struct Case {
    const char* tail;
    int number;  // what the write reports, and so the exit code
  };
  for (const Case& c : {Case{"--help", 160}, Case{"--version", 162}}) {
    FakePlatform host;
    host.tail = c.tail;
    host.failAt(Step::kWrite, 1, c.number);
    EXPECT_EQ(runQuillmar(host), c.number) << c.tail;
    EXPECT_EQ(host.console, "") << c.tail;
    EXPECT_TRUE(std::regex_match(
        host.standardOutput,
        std::regex("Runtime error " + std::to_string(c.number) +
                   " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
        << host.standardOutput;
  }
}

// A host whose standard output stores only part of what it is given.
struct ShortWriteHost : FakePlatform {
  int write(Handle handle, const char* data, size_t size,
            size_t* wrote) override {
    return FakePlatform::write(handle, data, size / 2, wrote);
  }
};

TEST(Help, ShortWriteIsADiskFull) {
  ShortWriteHost host;
  host.tail = "--help";
  EXPECT_EQ(runQuillmar(host), 101);
  EXPECT_EQ(host.standardOutput.substr(0, kHelpText.size() / 2),
            kHelpText.substr(0, kHelpText.size() / 2));
  EXPECT_NE(host.standardOutput.find("Runtime error 101 at "), std::string::npos);
  EXPECT_EQ(host.console, "");
}

TEST(Help, BreakPendingAtTheEndStillEndsWith255) {
  FakePlatform host;
  host.tail = "--version";
  host.pressBreak();
  EXPECT_EQ(runQuillmar(host), 255);
  EXPECT_EQ(host.standardOutput, versionText());
  EXPECT_EQ(host.console, "^C\r\n");
}

}  // namespace
}  // namespace quillmar
