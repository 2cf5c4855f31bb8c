// The Windows program under Wine on a board laid out as a DOS emulator
// leaves it: drive C: is a folder of the host, named by QUILLMAR_DRIVE_C,
// the board's files are in upper case and every name the program is given
// or reads is a DOS name. Windows finds names in any case by itself.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quillmar
