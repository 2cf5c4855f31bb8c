// The built program beside a real DOS emulator: DOSBox mounts host
// directories as its drives, DOS makes and reads the board's files, and the
// program on the host reads what DOS wrote and writes what DOS reads. Each
// test skips itself when `dosbox` is not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/dosbox_session.h"
#include "testing/e2e_harness.h"
#include "testing/expected_bulletin.h"
#include "testing/test_board.h"

namespace quillmar {
namespace {

// The host names below `root`, as the emulator left them.
std::vector<std::string> filesBelow(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file())
      names.push_back(std::filesystem::relative(entry.path(), root).string());
  std::sort(names.begin(), names.end());
  return names;
}

// The log of the worked example: five callers, 540 seconds in all.
std::string workedExampleLog() {
  return makeRecord("Dan", "Farm", 40, "10:00:00") + makeRecord("Bea", "Hamlet", 60, "17:00:00") +
         makeRecord("Fay", "Town", 100, "11:00:00") + makeRecord("Al", "Village", 60, "19:00:00") +
         makeRecord("Dan", "Elsewhere", 20, "16:00:00") + makeRecord("Cy", "City", 60, "18:00:00") +
         makeRecord("Fay", "Nowhere", 200, "20:00:00");
}

// Drive C: is the board's drive, D: receives what DOS copies out of it.
// quillmar runs on the host with the board's DOS names.
struct DosBoxTest : ::testing::Test {
  TempDir drive;
  TempDir copies;
  ProgramRun run;

  void SetUp() override {
    if (findDosBox().empty())
      GTEST_SKIP() << "dosbox is not installed (Debian package dosbox); "
                      "the tests beside a DOS emulator are skipped";
    run.env = {"DESIRE=C:\\BBS", "QUILLMAR_DRIVE_C=" + drive.path()};
  }

  // Writes node 1's bulletin under the DOS name `bulletin`.
  void writeBulletin(const std::string& bulletin) {
    run.args = {"1", bulletin};
    ProgramResult result = runProgram(run);
    ASSERT_EQ(result.exitCode, 0) << result.out << result.console;
  }
};

TEST_F(DosBoxTest, DosLaysOutTheBoardAndReadsTheBulletin) {
  // DOS makes the directories and copies the node configuration and the
  // log in from a third drive, in mixed case, as a sysop might type it.
  TempDir source;
  source.write("config.1", makeConfig("C:\\BBS\\DATA\\"));
  source.write("lastcall.dat", workedExampleLog());
  {
    DosBoxSession dos;
    dos.mount('C', drive.path());
    dos.mount('E', source.path());
    ProgramResult session = dos.run(
        "@echo off\n"
        "md C:\\Bbs\n"
        "md C:\\Bbs\\Data\n"
        "md C:\\Bbs\\Text\n"
        "copy /b E:\\config.1 C:\\Bbs\\Config.1\n"
        "copy /b E:\\LastCall.Dat C:\\Bbs\\Data\\Lastcall.Dat\n");
    ASSERT_EQ(session.exitCode, 0) << session.out;
  }
  // The emulator made every host name upper case.
  EXPECT_EQ(filesBelow(drive.path()),
            (std::vector<std::string>{"BBS/CONFIG.1", "BBS/DATA/LASTCALL.DAT"}));
  ASSERT_TRUE(std::filesystem::is_directory(drive.at("BBS/TEXT")));

  // The host program finds config.1 and Lastcall.Dat in them and writes the
  // bulletin as its DOS name is spelled.
  writeBulletin("C:\\BBS\\TEXT\\TopTen.Bbs");
  const std::string bulletin = readFile(drive.at("BBS/TEXT/TopTen.Bbs"));
  EXPECT_EQ(bulletin, expectedBulletin(kWorkedExampleRows, "          540"));

  // A second session reads it under its DOS name, byte for byte.
  DosBoxSession dos;
  dos.mount('C', drive.path());
  dos.mount('D', copies.path());
  ProgramResult session =
      dos.run("@echo off\ncopy /b C:\\BBS\\TEXT\\TOPTEN.BBS D:\\COPY.BBS\n");
  ASSERT_EQ(session.exitCode, 0) << session.out;
  EXPECT_EQ(readFile(copies.at("COPY.BBS")), bulletin);
}

TEST_F(DosBoxTest, RunningEmulatorSeesReplacedBulletinsAndNewNamesAfterRescan) {
  drive.write("BBS/CONFIG.1", makeConfig("C:\\BBS\\DATA\\"));
  drive.write("BBS/DATA/LASTCALL.DAT", workedExampleLog());
  drive.makeDirectory("BBS/TEXT");
  writeBulletin("C:\\BBS\\TEXT\\TOPTIME.BBS");
  const std::string first = readFile(drive.at("BBS/TEXT/TOPTIME.BBS"));

  // The session reads the first bulletin and makes WEEKLY.BBS itself, then
  // waits in a loop while HOLD.FLG exists; the host deletes the file to let
  // it go on. The emulator's directory cache then holds both names, and
  // NEWTOP.BBS is unknown to it until RESCAN reads the directory again.
  DosBoxSession dos;
  dos.mount('C', drive.path());
  dos.mount('D', copies.path());
  dos.start(
      "@echo off\n"
      "C:\n"
      "cd \\BBS\\TEXT\n"
      "echo hold> D:\\HOLD.FLG\n"
      "copy /b TOPTIME.BBS D:\\FIRST.BBS\n"
      "copy /b TOPTIME.BBS WEEKLY.BBS\n"
      "echo ready> D:\\READY.FLG\n"
      ":hold\n"
      "if exist D:\\HOLD.FLG goto hold\n"
      "copy /b TOPTIME.BBS D:\\REPLACED.BBS\n"
      "copy /b WEEKLY.BBS D:\\WEEKLY.BBS\n"
      "copy /b NEWTOP.BBS D:\\UNSEEN.BBS\n"
      "rescan\n"
      "copy /b NEWTOP.BBS D:\\NEWTOP.BBS\n");
  ASSERT_TRUE(awaitFile(copies.at("READY.FLG"))) << "the session did not start";
  EXPECT_EQ(readFile(copies.at("FIRST.BBS")), first);

  // A new call, and the bulletin replaced and written under two more names.
  drive.write("BBS/DATA/LASTCALL.DAT",
              workedExampleLog() + makeRecord("Gus", "Harbour", 500, "21:00:00"));
  writeBulletin("C:\\BBS\\TEXT\\TOPTIME.BBS");
  writeBulletin("C:\\BBS\\TEXT\\WEEKLY.BBS");
  writeBulletin("C:\\BBS\\TEXT\\NEWTOP.BBS");
  const std::string replaced = readFile(drive.at("BBS/TEXT/TOPTIME.BBS"));
  ASSERT_NE(replaced, first);
  ASSERT_NE(replaced.find("Gus"), std::string::npos);
  std::filesystem::remove(copies.at("HOLD.FLG"));

  ProgramResult session = dos.finish();
  ASSERT_EQ(session.exitCode, 0) << session.out;
  EXPECT_EQ(readFile(copies.at("REPLACED.BBS")), replaced);
  EXPECT_EQ(readFile(copies.at("WEEKLY.BBS")), replaced);
  EXPECT_FALSE(fileExists(copies.at("UNSEEN.BBS")))
      << "the emulator found a new name without RESCAN";
  EXPECT_EQ(readFile(copies.at("NEWTOP.BBS")), replaced);
}

}  // namespace
}  // namespace quillmar
