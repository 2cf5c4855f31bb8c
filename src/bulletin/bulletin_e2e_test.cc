// The built program writing its bulletin: the exact bytes to a file and to
// standard output, and what a full disk, a closed pipe or a bad name leave
// behind. A failed run must leave an existing bulletin exactly as it was.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "run/banner.h"
#include "testing/e2e_harness.h"
#include "testing/expected_bulletin.h"
#include "testing/test_board.h"

namespace quillmar {
namespace {

const std::string kOldBulletin = "@CLS@ the bulletin of yesterday, complete\r\n";

std::string consoleUpTo(const std::string& outfile) {
  std::string text;
  for (std::string_view line : kBannerLines) (text += line) += "\r\n";
  return text + "*** collecting data .. yeh manh\r\n*** sorting data .. sure\r\n"
                "*** writing bulletin " + outfile + " .. ";
}

std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* d = opendir(directory.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool isFailureLine(const std::string& out, int number) {
  char pattern[80];
  snprintf(pattern, sizeof pattern,
           "Runtime error %03d at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n", number);
  return std::regex_match(out, std::regex(pattern));
}

// A board whose log holds the worked example; the bulletin goes to
// out/top.bbs, where yesterday's bulletin stands.
struct BulletinRunTest : ::testing::Test {
  TempDir dir;
  ProgramRun run;
  std::string outfile;
  std::string expected = expectedBulletin(kWorkedExampleRows, "          540");

  void SetUp() override {
    dir.write("bbs/config.1", makeConfig(programPath(dir.at("bbs/data"))));
    dir.write("bbs/data/Lastcall.Dat",
              makeRecord("Dan", "Farm", 40, "10:00:00") + makeRecord("Bea", "Hamlet", 60, "17:00:00") +
                  makeRecord("Fay", "Town", 100, "11:00:00") + makeRecord("Al", "Village", 60, "19:00:00") +
                  makeRecord("Dan", "Elsewhere", 20, "16:00:00") + makeRecord("Cy", "City", 60, "18:00:00") +
                  makeRecord("Fay", "Nowhere", 200, "20:00:00"));
    dir.write("out/top.bbs", kOldBulletin);
    outfile = dir.at("out/top.bbs");
    run.env = {"DESIRE=" + programPath(dir.at("bbs"))};
    run.args = {"1", programPath(outfile)};
  }
};

TEST_F(BulletinRunTest, ReplacesTheFileWithTheWholeBulletin) {
  chmod(outfile.c_str(), 0640);
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.console, consoleUpTo(programPath(outfile)) + "whatever\r\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(readFile(outfile), expected);
  struct stat st;
  ASSERT_EQ(stat(outfile.c_str(), &st), 0);
  if (!runsUnderWine()) {  // Windows keeps no permission bits to carry over
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  EXPECT_EQ(entriesOf(dir.at("out")), std::vector<std::string>{"top.bbs"});
}

TEST_F(BulletinRunTest, StandardOutputGetsTheBulletin) {
  run.args = {"1"};
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.console, consoleUpTo("") + "whatever\r\n");
  EXPECT_EQ(readFile(outfile), kOldBulletin);
}

TEST_F(BulletinRunTest, CharacterDeviceIsWrittenDirectly) {
  const std::string device = runsUnderWine() ? "NUL" : "/dev/null";
  run.args = {"1", device};
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.console, consoleUpTo(device) + "whatever\r\n");
}

TEST_F(BulletinRunTest, EmptyLogGivesNoRows) {
  dir.write("bbs/data/Lastcall.Dat", "");
  ASSERT_EQ(runProgram(run).exitCode, 0);
  EXPECT_EQ(readFile(outfile), expectedBulletin("", "            0"));
}

TEST_F(BulletinRunTest, FullDiskLeavesTheOldBulletin) {
  if (runsUnderWine())
    GTEST_SKIP() << "a file-size limit cannot be put on the Windows program alone";
  // The file-size limit stops every write past it with EFBIG, in the
  // bulletin and in the captured console alike.
  const size_t size = expected.size();
  const std::string console = consoleUpTo(programPath(outfile));
  struct Case { rlim_t limit; bool atClose; } cases[] = {
      {50, false},          // inside the first 128 bytes
      {128, false},         // the first full buffer fits, the second does not
      {700, false},         // in the middle
      {rlim_t(size - 1), true},  // the last write, made by the close
  };
  for (const Case& c : cases) {
    for (bool existing : {true, false}) {
      if (!existing) std::remove(outfile.c_str());
      run.maxFileSize = c.limit;
      ProgramResult result = runProgram(run);
      EXPECT_EQ(result.exitCode, 101) << c.limit;
      EXPECT_EQ(result.signal, 0) << c.limit;
      EXPECT_TRUE(isFailureLine(result.out, 101)) << c.limit << ": " << result.out;
      std::string shown = console + (c.atClose ? "whatever\r\n" : "");
      EXPECT_EQ(result.console, shown.substr(0, c.limit)) << c.limit;
      if (existing) {
        EXPECT_EQ(readFile(outfile), kOldBulletin) << c.limit;
        EXPECT_EQ(entriesOf(dir.at("out")), std::vector<std::string>{"top.bbs"}) << c.limit;
      } else {
        EXPECT_EQ(entriesOf(dir.at("out")), std::vector<std::string>{}) << c.limit;
      }
      dir.write("out/top.bbs", kOldBulletin);
    }
  }
  // With room for every byte the run completes.
  run.maxFileSize = size;
  EXPECT_EQ(runProgram(run).exitCode, 0);
  EXPECT_EQ(readFile(outfile), expected);
}

TEST_F(BulletinRunTest, ClosedPipeIsAFailureNumber) {
  run.args = {"1"};
  run.standardOutputClosedPipe = true;
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitCode, 160);
  EXPECT_EQ(result.console, consoleUpTo(""));
}

TEST_F(BulletinRunTest, BadNamesFailBeforeAnythingIsWritten) {
  dir.makeDirectory("out/dir");
  struct Case { std::string name; int number; } cases[] = {
      {dir.at("out/dir"), 5},
      {dir.at("missing/top.bbs"), 3},
      {dir.at("out/top.bbs/x"), 3},
  };
  for (const Case& c : cases) {
    run.args = {"1", programPath(c.name)};
    ProgramResult result = runProgram(run);
    EXPECT_EQ(result.exitCode, c.number) << c.name;
    EXPECT_TRUE(isFailureLine(result.out, c.number)) << c.name;
    EXPECT_EQ(result.console, consoleUpTo(programPath(c.name))) << c.name;
  }
  EXPECT_EQ(entriesOf(dir.at("out")), (std::vector<std::string>{"dir", "top.bbs"}));
  EXPECT_EQ(entriesOf(dir.at("out/dir")), std::vector<std::string>{});
  EXPECT_EQ(readFile(outfile), kOldBulletin);
}

TEST_F(BulletinRunTest, NeverTakesThePlaceOfTheBoardsOwnFiles) {
  // Every name here reaches the log or the configuration file: each run
  // fails as for a file that may not be written, before anything changes.
  const std::string config = readFile(dir.at("bbs/config.1"));
  const std::string log = readFile(dir.at("bbs/data/Lastcall.Dat"));
  ASSERT_EQ(symlink("../bbs/data/Lastcall.Dat", dir.at("out/log.lnk").c_str()), 0);
  ASSERT_EQ(link(dir.at("bbs/data/Lastcall.Dat").c_str(), dir.at("out/log.bak").c_str()), 0);
  const std::vector<std::string> outEntries{"log.bak", "log.lnk", "top.bbs"};
  run.env.push_back("QUILLMAR_DRIVE_X=" + programPath(dir.path()));
  run.env.push_back("QUILLMAR_TRACE=1");
  // The trace names the board file as the run opened it.
  const std::string logName = programPath(dir.at("bbs/data")) + "\\Lastcall.Dat";
  const std::string configName = programPath(dir.at("bbs")) + "\\config.1";
  struct Case { std::string outfile, boardFile; } cases[] = {
      {programPath(dir.at("bbs/data/Lastcall.Dat")), logName},
      {programPath(dir.at("bbs/DATA/LASTCALL.DAT")), logName},  // another case
      {"X:\\bbs\\data\\Lastcall.Dat", logName},                 // through a drive
      {programPath(dir.at("out/log.lnk")), logName},            // a symbolic link
      {programPath(dir.at("out/log.bak")), logName},            // another name of it
      {programPath(dir.at("bbs/config.1")), configName},        // closed before
  };
  for (const Case& c : cases) {
    run.args = {"1", c.outfile};
    ProgramResult result = runProgram(run);
    EXPECT_EQ(result.exitCode, 5) << c.outfile;
    EXPECT_TRUE(isFailureLine(result.out, 5)) << c.outfile << ": " << result.out;
    EXPECT_NE(result.console.find(", the board file \"" + c.boardFile + "\" = 5\r\n"),
              std::string::npos)
        << c.outfile << ": " << result.console;
    EXPECT_EQ(result.console.find("whatever"), std::string::npos) << c.outfile;
    EXPECT_EQ(readFile(dir.at("bbs/data/Lastcall.Dat")), log) << c.outfile;
    EXPECT_EQ(readFile(dir.at("bbs/config.1")), config) << c.outfile;
    EXPECT_EQ(readFile(outfile), kOldBulletin) << c.outfile;
    EXPECT_EQ(entriesOf(dir.at("bbs/data")), std::vector<std::string>{"Lastcall.Dat"});
    EXPECT_EQ(entriesOf(dir.at("out")), outEntries) << c.outfile;
  }
  // The exclusion file is read by the run as well, read-only, and the
  // trace calls it by what it is.
  dir.write("out/exclude.txt", "Nobody\r\n");
  const std::string exclude = programPath(dir.at("out/exclude.txt"));
  run.env.push_back("QUILLMAR_EXCLUDE_FILE=" + exclude);
  run.args = {"1", exclude};
  ProgramResult excluded = runProgram(run);
  EXPECT_EQ(excluded.exitCode, 5);
  EXPECT_NE(excluded.console.find(", the exclusion file \"" + exclude + "\" = 5\r\n"),
            std::string::npos)
      << excluded.console;
  EXPECT_EQ(readFile(dir.at("out/exclude.txt")), "Nobody\r\n");
  // Any other file is written as before, beside the log too.
  run.args = {"1", programPath(dir.at("bbs/data/TOP.BBS"))};
  EXPECT_EQ(runProgram(run).exitCode, 0);
  EXPECT_EQ(readFile(dir.at("bbs/data/TOP.BBS")), expected);
  EXPECT_EQ(readFile(dir.at("bbs/data/Lastcall.Dat")), log);
}

TEST_F(BulletinRunTest, PipeAsTheOutfileIsWrittenDirectly) {
  if (runsUnderWine()) GTEST_SKIP() << "the Windows program has no /dev/stdout";
  run.standardOutputPipe = true;
  for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    run.args = {"1", name};
    ProgramResult result = runProgram(run);
    EXPECT_EQ(result.exitCode, 0) << name << ": " << result.out;
    EXPECT_EQ(result.out, expected) << name;
    EXPECT_EQ(result.console, consoleUpTo(name) + "whatever\r\n") << name;
  }
  EXPECT_EQ(entriesOf(dir.at("out")), std::vector<std::string>{"top.bbs"});
}

TEST_F(BulletinRunTest, EarlierFailureTouchesNoBulletin) {
  dir.write("bbs/data/Lastcall.Dat", makeRecord("Dan", "Farm", 40) + "x");
  ProgramResult result = runProgram(run);
  EXPECT_EQ(result.exitCode, 100);
  EXPECT_EQ(readFile(outfile), kOldBulletin);
  EXPECT_EQ(entriesOf(dir.at("out")), std::vector<std::string>{"top.bbs"});
}

}  // namespace
}  // namespace quillmar
