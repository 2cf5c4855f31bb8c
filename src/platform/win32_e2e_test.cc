// The Windows program under Wine on a board laid out as a DOS emulator
// leaves it: drive C: is a folder of the host, named by QUILLMAR_DRIVE_C,
// the board's files are in upper case and every name the program is given
// or reads is a DOS name. Windows finds names in any case by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "testing/e2e_harness.h"
#include "testing/test_board.h"

namespace quillmar {
namespace {

struct DriveFolderTest : ::testing::Test {
  TempDir drive;
  ProgramRun run;
  const std::string kBulletin = "C:\\BBS\\TEXT\\TOPTIME.BBS";

  void SetUp() override {
    drive.write("BBS/CONFIG.1", makeConfig("C:\\BBS\\DATA\\"));
    drive.write("BBS/DATA/LASTCALL.DAT",
                makeRecord("Dan", "Here", 40) + makeRecord("Bea", "There", 60));
    drive.makeDirectory("BBS/TEXT");
    run.env = {"DESIRE=C:\\BBS", "QUILLMAR_DRIVE_C=" + programPath(drive.path())};
    run.args = {"1", kBulletin};
  }
};

TEST_F(DriveFolderTest, RunsOnDosNames) {
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 0) << result.out;
  std::string bulletin = readFile(drive.at("BBS/TEXT/TOPTIME.BBS"));
  EXPECT_NE(bulletin.find("Bea"), std::string::npos);
  EXPECT_NE(bulletin.find("Dan"), std::string::npos);

  // A drive without its variable is the host's own: here one that does not
  // exist, so the path is not found.
  run.env = {"DESIRE=Q:\\BBS"};
  EXPECT_EQ(runProgram(run).exitCode, 3);
}

TEST_F(DriveFolderTest, TraceShowsTheFolderANameLeadsTo) {
  run.env.push_back("QUILLMAR_TRACE=1");
  const std::string c = programPath(drive.path());
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 0);
  for (const std::string& line :
       {"[trace] open \"C:\\BBS\\config.1\" -> \"" + c + "\\BBS\\config.1\" = 0\r\n",
        "[trace] open \"C:\\BBS\\DATA\\\\Lastcall.Dat\" -> \"" + c +
            "\\BBS\\DATA\\\\Lastcall.Dat\" = 0\r\n",
        "[trace] create \"" + kBulletin + "\" -> \"" + c + "\\BBS\\TEXT\\TOPTIME.BBS\" = 0\r\n"})
    EXPECT_NE(result.console.find(line), std::string::npos) << line << result.console;

  run.env = {"DESIRE=Q:\\BBS", "QUILLMAR_TRACE=1"};
  result = runProgram(run);
  EXPECT_NE(result.console.find("[trace] open \"Q:\\BBS\\config.1\" -> \"Q:\\BBS\\config.1\" = 3\r\n"),
            std::string::npos)
      << result.console;
}

TEST_F(DriveFolderTest, QuotedOutfileWithABlankWritesNothing) {
  // Wine hands the argument over quoted, as a Windows shell would:
  // 1 "C:\My BBS\top.bbs". The split of the tail takes "C:\My, which is
  // only a part of the quoted argument: refused, and nothing is written.
  drive.makeDirectory("My BBS");
  drive.write("My", "an unrelated file");
  run.args = {"1", "C:\\My BBS\\top.bbs"};
  run.env.push_back("QUILLMAR_TRACE=1");
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 3);
  const std::string tail = "*** writing bulletin \"C:\\My .. \r\n[trace] create \"\"C:\\My\" -> "
                           "cut from the argument \"\"C:\\My BBS\\top.bbs\"\" at a blank = 3\r\n";
  EXPECT_EQ(result.console.substr(result.console.size() - std::min(result.console.size(), tail.size())),
            tail)
      << result.console;
  EXPECT_EQ(readFile(drive.at("My")), "an unrelated file");
  EXPECT_FALSE(fileExists(drive.at("My BBS/top.bbs")));
}

TEST_F(DriveFolderTest, DataDirectoryFromTheRootIsOnTheCurrentDrive) {
  // config.1 names "\BBS\DATA\" as DOS took it: on the drive of C:\BBS,
  // whose folder QUILLMAR_DRIVE_C names, not on Wine's own current drive.
  drive.write("BBS/CONFIG.1", makeConfig("\\BBS\\DATA\\"));
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(readFile(drive.at("BBS/TEXT/TOPTIME.BBS")).find("Dan"), std::string::npos);

  // QUILLMAR_CURRENT_DRIVE names a drive of the host's own that does not
  // exist.
  run.env.push_back("QUILLMAR_CURRENT_DRIVE=Q");
  run.env.push_back("QUILLMAR_TRACE=1");
  result = runProgram(run);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_NE(result.console.find("[trace] \"\\BBS\\DATA\\\\Lastcall.Dat\" is on the current drive "
                                "Q: of QUILLMAR_CURRENT_DRIVE\r\n[trace] open \"Q:\\BBS\\DATA\\\\Lastcall.Dat\""),
            std::string::npos)
      << result.console;
}

}  // namespace
}  // namespace quillmar
