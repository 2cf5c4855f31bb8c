// The built program's --help and --version on the real host: the text on
// standard output, nothing on standard error.
#include <gtest/gtest.h>

#include <regex>

#include "run/help.h"
#include "testing/e2e_harness.h"

namespace quillmar {
namespace {

TEST(HelpProgram, ShowsItsTextAloneAndExitsZero) {
  ProgramRun run;
  run.args = {"--help"};
  ProgramResult help = runProgram(run);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out, kHelpText);
  EXPECT_EQ(help.console, "");

  run.args = {"-h"};
  ProgramResult shortHelp = runProgram(run);
  EXPECT_EQ(shortHelp.exitCode, 0);
  EXPECT_EQ(shortHelp.out, kHelpText);
  EXPECT_EQ(shortHelp.console, "");

  run.args = {"--version"};
  ProgramResult version = runProgram(run);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(std::regex_match(version.out,
                               std::regex("quillmar [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out;
  EXPECT_EQ(version.console, "");
}

TEST(HelpProgram, ClosedPipeIsAWriteFault) {
  ProgramRun run;
  run.args = {"--help"};
  run.standardOutputClosedPipe = true;
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitCode, 160);
  EXPECT_EQ(result.console, "");
}

}  // namespace
}  // namespace quillmar
