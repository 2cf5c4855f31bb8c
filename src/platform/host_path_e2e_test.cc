// The built program on a board laid out as a DOS emulator leaves it on the
// host: drive C: is a host directory, the BBS's files are in upper case, and
// every name the program is given or reads is a DOS name.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "run/banner.h"
#include "testing/e2e_harness.h"
#include "testing/test_board.h"
#include "testing/file_attributes.h"

namespace quillmar {
namespace {

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool isFailureLine(const std::string& out, int number) {
  char pattern[64];
  snprintf(pattern, sizeof pattern,
           "Runtime error %03d at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n", number);
  return std::regex_match(out, std::regex(pattern));
}

// Drive C: holds BBS/CONFIG.1, whose data directory text is C:\BBS\DATA\ with
// its trailing backslash, as sysops type it; BBS/DATA/LASTCALL.DAT;
// and a directory for bulletins that the host keeps in lower case.
struct EmulatorBoardTest : ::testing::Test {
  TempDir drive;
  ProgramRun run;
  const std::string kBulletin = "C:\\BBS\\TEXT\\TOPTIME.BBS";

  void SetUp() override {
    drive.write("BBS/CONFIG.1", makeConfig("C:\\BBS\\DATA\\"));
    drive.write("BBS/DATA/LASTCALL.DAT",
                makeRecord("Dan", "Here", 40) + makeRecord("Bea", "There", 60));
    drive.makeDirectory("BBS/text");
    run.env = {"DESIRE=C:\\BBS", "QUILLMAR_DRIVE_C=" + drive.path()};
    run.args = {"1", kBulletin};
  }

  std::string console(const std::string& outfile) const {
    return bannerText() + "*** collecting data .. yeh manh\r\n"
           "*** sorting data .. sure\r\n*** writing bulletin " + outfile +
           " .. whatever\r\n";
  }
  void expectFailure(const ProgramResult& result, int number) const {
    EXPECT_EQ(result.exitCode, number);
    EXPECT_TRUE(isFailureLine(result.out, number)) << result.out;
    EXPECT_FALSE(fileExists(drive.at("BBS/text/TOPTIME.BBS")));
  }
};

TEST_F(EmulatorBoardTest, RunsOnDosNames) {
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(result.console, console(kBulletin));  // no trace without asking
  EXPECT_EQ(result.out, "");
  std::string bulletin = readFile(drive.at("BBS/text/TOPTIME.BBS"));
  EXPECT_NE(bulletin.find("Bea"), std::string::npos);
  EXPECT_NE(bulletin.find("Dan"), std::string::npos);

  // The same board found through a host path, and through SYSTEM, writes
  // the same bulletin.
  for (const std::string& install :
       {"DESIRE=" + drive.at("bbs"), std::string("SYSTEM=c:bbs\\")}) {
    run.env = {install, "QUILLMAR_DRIVE_C=" + drive.path()};
    run.args = {"1"};
    ProgramResult toOutput = runProgram(run);
    EXPECT_EQ(toOutput.exitCode, 0) << install << toOutput.out;
    EXPECT_EQ(toOutput.out, bulletin) << install;
  }
}

TEST_F(EmulatorBoardTest, ReplacesABulletinSpelledInAnotherCase) {
  drive.write("BBS/text/toptime.bbs", "old");
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(readFile(drive.at("BBS/text/toptime.bbs")).find("Dan"), std::string::npos);
  EXPECT_FALSE(fileExists(drive.at("BBS/text/TOPTIME.BBS")));
}

TEST_F(EmulatorBoardTest, ABulletinKeepsWhatTheSysopSetOnIt) {
  // The node runs as a user that only the bulletin's ACL lets in.
  const std::string bulletin = drive.at("BBS/text/TOPTIME.BBS");
  drive.write("BBS/text/TOPTIME.BBS", "old");
  std::string refused = attributesRefusedAt(bulletin);
  if (!refused.empty()) GTEST_SKIP() << refused;
  ASSERT_EQ(setAttribute(bulletin, kAccessAcl, aclGrantingUser(1234)), 0);
  ASSERT_EQ(setAttribute(bulletin, "user.origin", "set by the sysop"), 0);
  const auto before = attributesOf(bulletin);
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(readFile(bulletin).find("Dan"), std::string::npos);
  EXPECT_EQ(attributesOf(bulletin), before);
}

TEST_F(EmulatorBoardTest, OutfileWithABlankWritesNothing) {
  // "<drive>/My BBS/top.bbs" as one argument would have the split write
  // "<drive>/My", an unrelated file, instead.
  drive.write("My", "an unrelated file");
  drive.makeDirectory("My BBS");
  const std::string cut = drive.at("My");
  run.args = {"1", drive.at("My BBS/top.bbs")};
  run.env.push_back("QUILLMAR_TRACE=1");
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_TRUE(isFailureLine(result.out, 3)) << result.out;
  EXPECT_TRUE(endsWith(result.console, "*** writing bulletin " + cut + " .. \r\n[trace] create \"" +
                                           cut + "\" -> cut from the argument \"" +
                                           drive.at("My BBS/top.bbs") + "\" at a blank = 3\r\n"))
      << result.console;
  EXPECT_EQ(readFile(cut), "an unrelated file");
  EXPECT_FALSE(fileExists(drive.at("My BBS/top.bbs")));

  // The node and the outfile in one argument are two whole words.
  run.args = {"1 " + kBulletin};
  run.env.pop_back();
  result = runProgram(run);
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_EQ(result.console, console(kBulletin));
}

TEST_F(EmulatorBoardTest, DataDirectoryFromTheRootIsOnTheCurrentDrive) {
  // config.1 names "\BBS\DATA\" as DOS took it: on the drive of C:\BBS.
  drive.write("BBS/CONFIG.1", makeConfig("\\BBS\\DATA\\"));
  run.env.push_back("QUILLMAR_TRACE=1");
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_NE(result.console.find("[trace] \"\\BBS\\DATA\\\\Lastcall.Dat\" is on the current "
                                "drive C: of DESIRE\r\n[trace] open \"C:\\BBS\\DATA\\\\Lastcall.Dat\" -> \"" +
                                drive.path() + "/BBS/DATA/LASTCALL.DAT\" = 0\r\n"),
            std::string::npos)
      << result.console;
  EXPECT_NE(readFile(drive.at("BBS/text/TOPTIME.BBS")).find("Dan"), std::string::npos);
  ASSERT_EQ(std::remove(drive.at("BBS/text/TOPTIME.BBS").c_str()), 0);

  // QUILLMAR_CURRENT_DRIVE names another drive, which has no host directory.
  run.env = {"DESIRE=C:\\BBS", "QUILLMAR_DRIVE_C=" + drive.path(), "QUILLMAR_CURRENT_DRIVE=D"};
  expectFailure(runProgram(run), 3);
  // A host path in DESIRE names no drive: the name is the host's, from its root.
  run.env = {"DESIRE=" + drive.at("BBS")};
  expectFailure(runProgram(run), 3);
}

TEST_F(EmulatorBoardTest, DriveWithoutVariable) {
  run.env = {"DESIRE=C:\\BBS"};
  expectFailure(runProgram(run), 3);
  // The bulletin's drive is looked up only when it is written.
  run.env = {"DESIRE=C:\\BBS", "QUILLMAR_DRIVE_C=" + drive.path()};
  run.args = {"1", "E:\\TOPTIME.BBS"};
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_TRUE(endsWith(result.console, "*** writing bulletin E:\\TOPTIME.BBS .. "));
}

TEST_F(EmulatorBoardTest, MissingComponents) {
  // A directory missing in the middle is a missing path; a missing last
  // component a missing file.
  drive.write("BBS/CONFIG.1", makeConfig("C:\\BBS\\NODATA\\"));
  expectFailure(runProgram(run), 3);
  drive.write("BBS/CONFIG.1", makeConfig("C:\\BBS\\DATA\\"));
  std::remove(drive.at("BBS/DATA/LASTCALL.DAT").c_str());
  expectFailure(runProgram(run), 2);
  drive.write("BBS/DATA/LASTCALL.DAT", makeRecord("Dan", "Here", 40));
  run.args = {"1", "C:\\BBS\\NOTEXT\\TOPTIME.BBS"};
  expectFailure(runProgram(run), 3);
}

TEST_F(EmulatorBoardTest, NamesThatMatchSeveralFiles) {
  // Lastcall.Dat is asked for: of LASTCALL.DAT and lastcall.dat the first in
  // byte order is read, and a file spelled exactly as asked beats both.
  drive.write("BBS/DATA/lastcall.dat", makeRecord("Lower", "Here", 40));
  drive.write("BBS/DATA/LASTCALL.DAT", makeRecord("Upper", "Here", 40));
  run.args = {"1"};
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("Upper"), std::string::npos);
  EXPECT_EQ(result.out.find("Lower"), std::string::npos);

  drive.write("BBS/DATA/Lastcall.Dat", makeRecord("Exact", "Here", 40));
  result = runProgram(run);
  EXPECT_NE(result.out.find("Exact"), std::string::npos);
  EXPECT_EQ(result.out.find("Upper"), std::string::npos);
}

TEST_F(EmulatorBoardTest, NameOverSeventyNineBytes) {
  // A data directory of 70 bytes: the log's name is cut to its first 79,
  // which end in \Lastcall, and the host file LASTCALL is read.
  std::string directory = "C:\\BBS\\" + std::string(63, 'd');
  ASSERT_EQ(directory.size(), 70u);
  drive.write("BBS/CONFIG.1", makeConfig(directory));
  std::string host = "BBS/" + std::string(63, 'D') + "/";
  drive.write(host + "LASTCALL", makeRecord("Cut", "Here", 40));
  drive.write(host + "LASTCALL.DAT", makeRecord("Whole", "Here", 40));
  run.args = {"1"};
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("Cut"), std::string::npos);
  EXPECT_EQ(result.out.find("Whole"), std::string::npos);
}

TEST_F(EmulatorBoardTest, TraceShowsEveryNameAndWhereItLed) {
  run.env.push_back("QUILLMAR_TRACE=1");
  const std::string c = drive.path();
  auto step = [&c](const std::string& what, const std::string& dos,
                   const std::string& host, int number) {
    return "[trace] " + what + " \"" + dos + "\" -> \"" + c + host + "\" = " +
           std::to_string(number) + "\r\n";
  };
  const std::string config = "C:\\BBS\\config.1";
  const std::string log = "C:\\BBS\\DATA\\\\Lastcall.Dat";
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.console,
            bannerText() + step("open", config, "/BBS/CONFIG.1", 0) +
                step("close", config, "/BBS/CONFIG.1", 0) +
                step("open", log, "/BBS/DATA/LASTCALL.DAT", 0) +
                "*** collecting data .. yeh manh\r\n*** sorting data .. sure\r\n"
                "*** writing bulletin " + kBulletin + " .. \r\n" +
                step("create", kBulletin, "/BBS/text/TOPTIME.BBS", 0) +
                "whatever\r\n" +
                step("close", kBulletin, "/BBS/text/TOPTIME.BBS", 0));

  // Why a run ends with 003: the directory the sysop meant is not there.
  drive.write("BBS/CONFIG.1", makeConfig("C:\\BBS\\NODATA\\"));
  result = runProgram(run);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_TRUE(endsWith(result.console,
                       step("open", "C:\\BBS\\NODATA\\\\Lastcall.Dat",
                            "/BBS/NODATA/Lastcall.Dat", 3)));
  // Why a run ends with 100: the bytes a step needed, and how many came.
  drive.write("BBS/CONFIG.1", makeConfig("C:\\BBS\\DATA\\", 9999));
  result = runProgram(run);
  EXPECT_EQ(result.exitCode, 100);
  EXPECT_EQ(result.console,
            bannerText() + step("open", config, "/BBS/CONFIG.1", 0) +
                "[trace] read \"" + config + "\" -> \"" + c +
                "/BBS/CONFIG.1\" got 9999 of 10000 bytes = 100\r\n" +
                step("close", config, "/BBS/CONFIG.1", 0));
  drive.write("BBS/CONFIG.1", makeConfig("C:\\BBS\\DATA\\"));
  drive.write("BBS/DATA/LASTCALL.DAT", makeRecord("Dan", "Here", 40) + "x");
  result = runProgram(run);
  EXPECT_EQ(result.exitCode, 100);
  EXPECT_TRUE(endsWith(result.console,
                       "*** collecting data .. \r\n[trace] read \"" + log + "\" -> \"" + c +
                           "/BBS/DATA/LASTCALL.DAT\" got 1 of 170 bytes = 100\r\n"))
      << result.console;
  // And for a drive without its variable.
  run.env = {"DESIRE=D:\\BBS", "QUILLMAR_TRACE=yes"};
  result = runProgram(run);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.console,
            bannerText() + "[trace] open \"D:\\BBS\\config.1\" -> "
                           "(QUILLMAR_DRIVE_D not set) = 3\r\n");
}

}  // namespace
}  // namespace quillmar
