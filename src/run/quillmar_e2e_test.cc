// The built program, run in a temporary board: exit codes, console bytes,
// standard output bytes and files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "run/banner.h"
#include "run/e2e_harness.h"
#include "run/test_board.h"

namespace quillmar {
namespace {

const std::string kCollecting = "*** collecting data .. ";

// An installation directory bbs/ with config.1 naming bbs/data, which holds
// a log of three calls.
struct BoardTest : ::testing::Test {
  TempDir dir;
  ProgramRun run;

  void SetUp() override {
    dir.write("bbs/config.1", makeConfig(programPath(dir.at("bbs/data"))));
    dir.write("bbs/data/Lastcall.Dat", makeRecord("Dan", "Here", 40) +
                                           makeRecord("Bea", "There", 60) +
                                           makeRecord("Dan", "Here", 20));
    run.env = {"DESIRE=" + programPath(dir.at("bbs"))};
    run.args = {"1", programPath(dir.at("out.bbs"))};
  }

  void expectFailure(const ProgramResult& result, int number,
                     const std::string& console) {
    EXPECT_EQ(result.exitCode, number);
    EXPECT_EQ(result.console, bannerText() + console);
    char pattern[64];
    snprintf(pattern, sizeof pattern, "Runtime error %03d at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n",
             number);
    EXPECT_TRUE(std::regex_match(result.out, std::regex(pattern))) << result.out;
    EXPECT_FALSE(fileExists(dir.at("out.bbs")));
  }
};

TEST_F(BoardTest, CompleteRun) {
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.console, bannerText() + kCollecting +
                                "yeh manh\r\n*** sorting data .. sure\r\n"
                                "*** writing bulletin " + programPath(dir.at("out.bbs")) +
                                " .. whatever\r\n");
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(fileExists(dir.at("out.bbs")));
}

TEST_F(BoardTest, StandardOutputCarriesOnlyTheBulletin) {
  run.args = {"1"};
  ProgramResult toStdout = runProgram(run);
  run.args = {"1", programPath(dir.at("out.bbs"))};
  runProgram(run);
  EXPECT_EQ(toStdout.exitCode, 0);
  EXPECT_EQ(toStdout.out, readFile(dir.at("out.bbs")));
  EXPECT_NE(toStdout.console.find("*** writing bulletin  .. whatever\r\n"), std::string::npos);
}

TEST_F(BoardTest, NoArgument) {
  std::vector<std::vector<std::string>> cases = {{}};
  // Wine quotes every argument that holds a blank or a tab when it makes the
  // Windows command line, so blanks alone cannot reach the Windows program
  // from here; its own unit test covers such a command line.
  if (!runsUnderWine()) cases.push_back({" ", "\t"});
  for (const auto& args : cases) {
    run.args = args;
    ProgramResult result = runProgram(run);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.console, bannerText() + std::string(kUsageLine) + "\r\n");
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(BoardTest, NoEnvironment) {
  run.env = {"desire=" + programPath(dir.at("bbs")), "DESIREX=" + programPath(dir.at("bbs"))};
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.console,
            bannerText() + "*** error : no DESIRE or SYSTEM environment set.\r\n");
  EXPECT_EQ(result.out, "");
}

TEST_F(BoardTest, SystemServesWhenDesireIsEmpty) {
  run.env = {"DESIRE=", "SYSTEM=" + programPath(dir.at("bbs"))};
  EXPECT_EQ(runProgram(run).exitCode, 0);
}

TEST_F(BoardTest, MissingConfig) {
  run.args = {"2", programPath(dir.at("out.bbs"))};
  expectFailure(runProgram(run), 2, "");
}

TEST_F(BoardTest, ShortConfig) {
  dir.write("bbs/config.1", makeConfig(programPath(dir.at("bbs/data")), 9999));
  expectFailure(runProgram(run), 100, "");
}

TEST_F(BoardTest, MissingLog) {
  std::remove(dir.at("bbs/data/Lastcall.Dat").c_str());
  expectFailure(runProgram(run), 2, "");
}

TEST_F(BoardTest, MissingDirectory) {
  dir.write("bbs/config.1", makeConfig(programPath(dir.at("bbs/nowhere/data"))));
  expectFailure(runProgram(run), 3, "");
}

TEST_F(BoardTest, LogEndingInsideARecord) {
  dir.write("bbs/data/Lastcall.Dat", makeRecord("Dan", "Here", 40) + "x");
  expectFailure(runProgram(run), 100, kCollecting);
}

TEST_F(BoardTest, NoFreeHandle) {
  if (runsUnderWine())
    GTEST_SKIP() << "Wine needs handles of its own: a limit cannot be put on the Windows program alone";
  if (!QUILLMAR_STATIC_BINARY)
    GTEST_SKIP() << "a dynamically linked program needs a free handle to start";
  run.maxOpenFiles = 3;  // standard input, output and error take them all
  expectFailure(runProgram(run), 4, "");
}

TEST_F(BoardTest, AccessDenied) {
  // A directory in the log's place refuses a read-and-write open, also for
  // root; a read-only file does so for everyone else.
  std::remove(dir.at("bbs/data/Lastcall.Dat").c_str());
  dir.makeDirectory("bbs/data/Lastcall.Dat");
  expectFailure(runProgram(run), 5, "");
  if (!runningAsRoot()) {
    chmod(dir.at("bbs/config.1").c_str(), 0444);
    expectFailure(runProgram(run), 5, "");
  }
}

// The sysop's names, in a read-only file named by a host path, take no row;
// the total still counts their calls.
TEST_F(BoardTest, ExclusionFileLeavesNamesOut) {
  dir.write("bbs/notop.txt", "Dan\r\n");
  chmod(dir.at("bbs/notop.txt").c_str(), 0444);
  run.env.push_back("QUILLMAR_EXCLUDE_FILE=" + programPath(dir.at("bbs/notop.txt")));
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 0);
  std::string bulletin = readFile(dir.at("out.bbs"));
  EXPECT_NE(bulletin.find("@X05     1  -  Bea  "), std::string::npos) << bulletin;
  EXPECT_EQ(bulletin.find("Dan"), std::string::npos) << bulletin;
  EXPECT_NE(bulletin.find("total online :           120 secs"), std::string::npos);
}

// A name typed into a host editor is UTF-8; the log holds it in code page
// 437 (0x81 is "ü"), and the UTF-8 line leaves it out all the same.
TEST_F(BoardTest, ExclusionFileInUtf8LeavesTheCodePageNameOut) {
  dir.write("bbs/data/Lastcall.Dat",
            makeRecord("J\x81rgen M\x81ller", "Here", 40) + makeRecord("Bea", "There", 60));
  dir.write("bbs/notop.txt", "J\xC3\xBCrgen M\xC3\xBCller\n");
  run.env.push_back("QUILLMAR_EXCLUDE_FILE=" + programPath(dir.at("bbs/notop.txt")));
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 0);
  std::string bulletin = readFile(dir.at("out.bbs"));
  EXPECT_NE(bulletin.find("@X05     1  -  Bea  "), std::string::npos) << bulletin;
  EXPECT_EQ(bulletin.find("rgen"), std::string::npos) << bulletin;
  EXPECT_NE(bulletin.find("total online :           100 secs"), std::string::npos);
}

// A missing exclusion file ends the run before the log is read, and the
// trace shows the open that failed; the old bulletin stays.
TEST_F(BoardTest, MissingExclusionFile) {
  dir.write("out.bbs", "old bulletin\r\n");
  const std::string missing = programPath(dir.at("bbs/none.txt"));
  run.env.push_back("QUILLMAR_EXCLUDE_FILE=" + missing);
  run.env.push_back("QUILLMAR_TRACE=1");
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_TRUE(std::regex_match(result.out,
                               std::regex("Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << result.out;
  EXPECT_EQ(readFile(dir.at("out.bbs")), "old bulletin\r\n");
  EXPECT_EQ(result.console.rfind(bannerText(), 0), 0u) << result.console;
  const std::string open = "[trace] open read-only \"" + missing + "\" -> ";
  const size_t at = result.console.find(open);
  ASSERT_NE(at, std::string::npos) << result.console;
  EXPECT_TRUE(result.console.ends_with(" = 2\r\n")) << result.console;
  EXPECT_EQ(result.console.find("\r\n", at), result.console.size() - 2);  // the last line
  EXPECT_EQ(result.console.find(kCollecting), std::string::npos);
}

TEST_F(BoardTest, FailureLineFollowsABulletinOnStandardOutput) {
  // The redirected standard output keeps what came before the line.
  run.args = {"1"};
  run.standardOutputFile = dir.at("captured");
  std::remove(dir.at("bbs/data/Lastcall.Dat").c_str());
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_TRUE(std::regex_match(readFile(dir.at("captured")),
                               std::regex("Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")));
}

}  // namespace
}  // namespace quillmar
