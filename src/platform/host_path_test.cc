#include "platform/dos_name.h"
#include "platform/host_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/posix_platform.h"
#include "testing/e2e_harness.h"

namespace quillmar {
namespace {

// A drive C: as an emulator leaves it on the host: upper-case names, one
// directory in lower case, and names that differ only in case.
struct HostPathTest : ::testing::Test {
  TempDir drive;

  void SetUp() override {
    drive.write("BBS/CONFIG.1", "c");
    drive.write("BBS/DATA/LASTCALL.DAT", "l");
    drive.write("BBS/DATA/LASTCALL", "cut");
    drive.write("BBS/text/TOPTIME.BBS", "old");
    drive.write("CASE/Name", "1");
    drive.write("CASE/NAME", "2");
    drive.write("CASE/name", "3");
    drive.write("CASE/\xC4RGER", "4");  // a byte above 127 is never folded
    env = {"QUILLMAR_DRIVE_C=" + drive.path()};
  }

  // The environment the mapping is given.
  std::vector<std::string> env;

  std::string resolved(std::string_view dosName) {
    std::string path = "untouched";
    int rc = hostPath(dosName, env, &path);
    EXPECT_EQ(rc, 0) << dosName;
    return path;
  }
};

TEST_F(HostPathTest, DriveSeparatorsAndCase) {
  const std::string c = drive.path();
  // The drive's host path from the root with "\" in place of "/", made
  // without operator+ on a literal, about which g++ 12 at -O3 warns falsely
  // (-Wrestrict).
  std::string fromRoot = c;
  fromRoot[0] = '\\';
  struct Case { std::string dosName, path; } cases[] = {
      {"C:\\BBS\\config.1", c + "/BBS/CONFIG.1"},
      {"c:\\bbs\\data\\\\Lastcall.Dat", c + "/BBS/DATA/LASTCALL.DAT"},
      {"C:bbs/Data//lastcall.dat", c + "/BBS/DATA/LASTCALL.DAT"},
      {"C:\\\\/BBS\\DATA\\Lastcall", c + "/BBS/DATA/LASTCALL"},
      {"C:\\BBS\\DATA\\", c + "/BBS/DATA/"},
      {"C:\\BBS\\TEXT\\toptime.bbs", c + "/BBS/text/TOPTIME.BBS"},
      {"C:", c},
      {"C:\\", c + "/"},
      // The exact spelling wins; else the first match in byte order.
      {"C:\\case\\name", c + "/CASE/name"},
      {"C:\\case\\Name", c + "/CASE/Name"},
      {"C:\\case\\nAmE", c + "/CASE/NAME"},
      {"C:\\case\\\xE4rger", c + "/CASE/\xE4rger"},
      // Nothing matches: that component and all after it keep their spelling.
      {"C:\\BBS\\Nope\\data\\Lastcall.Dat", c + "/BBS/Nope/data/Lastcall.Dat"},
      {"C:\\BBS\\DATA\\New.Bbs", c + "/BBS/DATA/New.Bbs"},
      // A host path in the name, as DESIRE may hold one.
      {fromRoot + "\\bbs\\CONFIG.1", c + "/BBS/CONFIG.1"},
      {c + "\\bbs\\data\\\\Lastcall.Dat", c + "/BBS/DATA/LASTCALL.DAT"},
  };
  for (const Case& t : cases) EXPECT_EQ(resolved(t.dosName), t.path) << t.dosName;
}

TEST_F(HostPathTest, RelativeNamesStartInTheCurrentDirectory) {
  char* saved = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(drive.at("BBS").c_str()), 0);
  EXPECT_EQ(resolved("data\\lastcall.dat"), "DATA/LASTCALL.DAT");
  EXPECT_EQ(resolved("..\\bbs\\Config.1"), "../BBS/CONFIG.1");
  EXPECT_EQ(resolved("TEXT\\"), "text/");
  EXPECT_EQ(resolved(""), "");
  EXPECT_EQ(chdir(saved), 0);
  free(saved);
}

TEST_F(HostPathTest, DriveRootIsTakenAsItStands) {
  env.push_back("QUILLMAR_DRIVE_D=" + drive.path() + "/bbs/");
  // The root is a host path: its own case is not changed, and its trailing
  // slash is not doubled.
  EXPECT_EQ(resolved("d:\\Data"), drive.path() + "/bbs/Data");
}

TEST_F(HostPathTest, DriveWithoutVariableIsAMissingPath) {
  std::string path = "untouched";
  EXPECT_EQ(hostPath("D:\\BBS\\config.1", env, &path), 3);
  EXPECT_EQ(path, "");
  env.push_back("QUILLMAR_DRIVE_D=");
  EXPECT_EQ(hostPath("d:config.1", env, &path), 3);

  EXPECT_EQ(driveVariable("c:\\bbs"), "QUILLMAR_DRIVE_C");
  EXPECT_EQ(driveVariable("Z:"), "QUILLMAR_DRIVE_Z");
  for (const char* name : {"", "c", "1:\\x", "@:", "\\c:", "cc:"})
    EXPECT_EQ(driveVariable(name), "") << name;
}

TEST_F(HostPathTest, PlatformOpensAndCreatesThroughTheMapping) {
  // The real host takes the variable from its own environment.
  setenv("QUILLMAR_DRIVE_C", drive.path().c_str(), 1);
  unsetenv("QUILLMAR_DRIVE_D");
  char* argv[] = {const_cast<char*>("quillmar"), nullptr};
  PosixPlatform platform(1, argv);
  Handle h;
  char byte = 0;
  size_t got = 0;
  ASSERT_EQ(platform.openExisting("c:\\bbs\\DATA\\\\Lastcall.Dat", &h), 0);
  ASSERT_EQ(platform.read(h, &byte, 1, &got), 0);
  EXPECT_EQ(byte, 'l');
  EXPECT_EQ(platform.close(h), 0);

  EXPECT_EQ(platform.openExisting("C:\\BBS\\DATA\\Nope.Dat", &h), 2);
  EXPECT_EQ(platform.openExisting("C:\\BBS\\NOPE\\Lastcall.Dat", &h), 3);
  EXPECT_EQ(platform.openExisting("D:\\BBS\\config.1", &h), 3);
  EXPECT_EQ(platform.createBulletin("C:\\BBS\\NOPE\\TOPTIME.BBS", &h), 3);
  EXPECT_EQ(platform.createBulletin("D:\\TOPTIME.BBS", &h), 3);

  // An existing bulletin in another case is replaced; a new one is created
  // as spelled.
  size_t wrote = 0;
  for (const char* name : {"C:\\BBS\\Text\\TopTime.Bbs", "C:\\BBS\\Text\\New.Bbs"}) {
    ASSERT_EQ(platform.createBulletin(name, &h), 0) << name;
    ASSERT_EQ(platform.write(h, "new", 3, &wrote), 0);
    ASSERT_EQ(platform.close(h), 0);
  }
  EXPECT_EQ(readFile(drive.at("BBS/text/TOPTIME.BBS")), "new");
  EXPECT_FALSE(fileExists(drive.at("BBS/text/TopTime.Bbs")));
  EXPECT_EQ(readFile(drive.at("BBS/text/New.Bbs")), "new");
  unsetenv("QUILLMAR_DRIVE_C");
}

}  // namespace
}  // namespace quillmar
