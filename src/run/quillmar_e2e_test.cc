// The built program, run in a temporary board: exit codes, console bytes,
// standard output bytes and files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "run/banner.h"
#include "testing/e2e_harness.h"
#include "testing/test_board.h"

namespace quillmar {
namespace {

const std::string kCollecting = "*** collecting data .. ";

// An installation directory bbs/ with config.1 naming bbs/data, which holds
// a log of three calls.
struct Board {
  TempDir dir;
  ProgramRun run;

  Board() {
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

struct BoardTest : ::testing::Test, Board {};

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

// A board file that is missing, short or may not be opened ends the run
// with its failure number, before the bulletin is opened.
TEST(BoardFailures, EndTheRunWithTheirNumber) {
  struct Case {
    const char* what;
    void (*prepare)(Board&);
    int number;
    std::string console;  // after the banner
    bool rootMayOpen = false;  // root opens a read-only file all the same
  } cases[] = {
      {"missing config", [](Board& b) { b.run.args = {"2", programPath(b.dir.at("out.bbs"))}; },
       2, ""},
      {"short config",
       [](Board& b) {
         b.dir.write("bbs/config.1", makeConfig(programPath(b.dir.at("bbs/data")), 9999));
       },
       100, ""},
      {"missing log",
       [](Board& b) { std::remove(b.dir.at("bbs/data/Lastcall.Dat").c_str()); }, 2, ""},
      {"missing directory",
       [](Board& b) {
         b.dir.write("bbs/config.1", makeConfig(programPath(b.dir.at("bbs/nowhere/data"))));
       },
       3, ""},
      {"log ending inside a record",
       [](Board& b) {
         b.dir.write("bbs/data/Lastcall.Dat", makeRecord("Dan", "Here", 40) + "x");
       },
       100, kCollecting},
      // A directory in the log's place refuses a read-and-write open, also
      // for root.
      {"directory as the log",
       [](Board& b) {
         std::remove(b.dir.at("bbs/data/Lastcall.Dat").c_str());
         b.dir.makeDirectory("bbs/data/Lastcall.Dat");
       },
       5, ""},
      {"read-only config",
       [](Board& b) { chmod(b.dir.at("bbs/config.1").c_str(), 0444); }, 5, "", true},
  };
  for (const Case& c : cases) {
    if (c.rootMayOpen && runningAsRoot()) continue;
    SCOPED_TRACE(c.what);
    Board board;
    c.prepare(board);
    board.expectFailure(runProgram(board.run), c.number, c.console);
  }
}

// The configuration and the log are opened for reading and writing, as the
// board opens them, and the bulletin is replaced: a user who may not write
// one of them gets 5 and keeps the old bulletin, root writes any file and so
// reads and replaces them all.
TEST(ReadOnlyFiles, FailOnlyForAUserWhoMayNotWriteThem) {
  if (runsUnderWine())
    GTEST_SKIP() << "Windows' read-only attribute is not the POSIX permission bits";
  for (const char* file : {"bbs/config.1", "bbs/data/Lastcall.Dat", "out.bbs"}) {
    SCOPED_TRACE(file);
    Board board;
    board.dir.write("out.bbs", "old");
    ASSERT_EQ(chmod(board.dir.at(file).c_str(), 0444), 0);
    ProgramResult result = runProgram(board.run);
    if (runningAsRoot()) {
      EXPECT_EQ(result.exitCode, 0) << result.out;
      EXPECT_NE(readFile(board.dir.at("out.bbs")), "old");
    } else {
      EXPECT_EQ(result.exitCode, 5) << result.out;
      EXPECT_EQ(readFile(board.dir.at("out.bbs")), "old");
    }
  }
}

TEST_F(BoardTest, NoFreeHandle) {
  if (runsUnderWine())
    GTEST_SKIP() << "Wine needs handles of its own: a limit cannot be put on the Windows program alone";
  if (!QUILLMAR_STATIC_BINARY)
    GTEST_SKIP() << "a dynamically linked program needs a free handle to start";
  run.maxOpenFiles = 3;  // standard input, output and error take them all
  expectFailure(runProgram(run), 4, "");
}

// The log stays open to the end of the process, as under DOS: with one free
// handle a bulletin on standard output is written, but the bulletin's file
// finds no handle left. The trace shows the log's open and no close.
TEST_F(BoardTest, OneFreeHandleIsTheLogs) {
  if (runsUnderWine())
    GTEST_SKIP() << "Wine needs handles of its own: a limit cannot be put on the Windows program alone";
  if (!QUILLMAR_STATIC_BINARY)
    GTEST_SKIP() << "a dynamically linked program needs a free handle to start";
  run.maxOpenFiles = 4;
  run.env.push_back("QUILLMAR_TRACE=1");
  run.args = {"1"};
  ProgramResult toStdout = runProgram(run);
  EXPECT_EQ(toStdout.exitCode, 0);
  EXPECT_TRUE(toStdout.out.ends_with("+\r\n")) << toStdout.out;

  run.args = {"1", programPath(dir.at("out.bbs"))};
  ProgramResult toFile = runProgram(run);
  EXPECT_EQ(toFile.exitCode, 4);
  EXPECT_FALSE(fileExists(dir.at("out.bbs")));
  for (const ProgramResult* result : {&toStdout, &toFile}) {
    EXPECT_NE(result->console.find("[trace] open \"" + programPath(dir.at("bbs/data")) +
                                   "\\Lastcall.Dat\""),
              std::string::npos)
        << result->console;
    EXPECT_EQ(result->console.find("close \"" + programPath(dir.at("bbs/data"))),
              std::string::npos)
        << result->console;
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

// Files as host editors save them, with a byte-order mark: the first name
// is left out too, and the trace lists the one line that left out nobody.
TEST_F(BoardTest, ExclusionFileWithAMarkAndTheTraceOfUnmatchedLines) {
  const std::string utf16le("\xFF\xFE" "D\0a\0n\0\r\0\n\0N\0o\0b\0o\0d\0y\0\r\0\n\0", 28);
  const std::string utf16be("\xFE\xFF" "\0D\0a\0n\0\r\0\n\0N\0o\0b\0o\0d\0y\0\r\0\n", 28);
  const std::pair<const char*, std::string> files[] = {
      {"UTF-8 with its mark", "\xEF\xBB\xBF" "Dan\r\nNobody\r\n"},
      {"UTF-16 LE", utf16le},
      {"UTF-16 BE", utf16be},
  };
  run.env.push_back("QUILLMAR_EXCLUDE_FILE=" + programPath(dir.at("bbs/notop.txt")));
  run.env.push_back("QUILLMAR_TRACE=1");
  for (const auto& [what, content] : files) {
    SCOPED_TRACE(what);
    dir.write("bbs/notop.txt", content);
    ProgramResult result = runProgram(run);
    EXPECT_EQ(result.exitCode, 0);
    std::string bulletin = readFile(dir.at("out.bbs"));
    EXPECT_NE(bulletin.find("@X05     1  -  Bea  "), std::string::npos) << bulletin;
    EXPECT_EQ(bulletin.find("Dan"), std::string::npos) << bulletin;
    const std::string line =
        "[trace] \"Nobody\" on line 2 of the exclusion file matches no caller in the log\r\n";
    const size_t at = result.console.find(line);
    EXPECT_NE(at, std::string::npos) << result.console;
    EXPECT_EQ(result.console.find("of the exclusion file", at + line.size()), std::string::npos);
    EXPECT_EQ(result.console.find("\"Dan\""), std::string::npos) << result.console;
  }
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
