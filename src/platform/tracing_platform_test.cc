/*
 * Runs a TracingPlatform over a FakePlatform and compares the console text it leaves with the
 * exact lines expected, so a missing, extra or misplaced line fails a test. Calls go through the
 * tracing layer to the fake, whose result numbers must come back to the caller unchanged and also
 * end the trace line. The fake decides what opens, reads or fails, while a real temporary
 * directory supplies only the host spelling shown after the arrow. Tests clear the fake's console
 * once the setup calls are done, so that only the lines under test are compared.
 */
#include "platform/tracing_platform.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "testing/e2e_harness.h"
#include "testing/fake_platform.h"

namespace quillmar {
namespace {

// The fake holds the files under their DOS names; the host paths the trace
// shows come from a real drive C: that holds the same names in upper case.
struct TracingTest : ::testing::Test {
  TempDir drive;
  FakePlatform host;
  std::string c;

  void SetUp() override {
    // Only the name matters here, so the file is empty: a lookup of config.1 that ignores case
    // finds CONFIG.1, and that spelling is what the trace must show.
    drive.write("BBS/CONFIG.1", "");
    c = drive.path();
    host.env = {"QUILLMAR_DRIVE_C=" + c};
    // Three bytes, on which the read tests count: a read of 2 leaves 1 for the next.
    host.files["C:\\BBS\\config.1"].content = "abc";
  }
};

TEST_F(TracingTest, ShowsEachOpenCreateAndCloseWithItsHostPath) {
  TracingPlatform platform(host, true);
  Handle config, missing, bulletin;
  ASSERT_EQ(platform.openExisting("C:\\BBS\\config.1", &config), 0);
  // With no file of that name on the drive in any case, the host path keeps the spelling it was
  // asked for.
  EXPECT_EQ(platform.openExisting("C:\\BBS\\config.2", &missing), 2);
  // Drive D: has no variable in the environment, so the trace names the variable instead of a
  // path; the open still reaches the fake, which gives 2.
  EXPECT_EQ(platform.openExisting("D:\\BBS\\config.1", &missing), 2);
  EXPECT_EQ(platform.close(config), 0);
  ASSERT_EQ(platform.createBulletin("C:\\OUT\\Top.Bbs", &bulletin), 0);
  // The second argument is the number of the call that fails, counted over the life of the fake.
  // The close of config was the first, so the bulletin's close is the one that gets 5.
  host.failAt(Step::kClose, 2, 5);
  EXPECT_EQ(platform.close(bulletin), 5);
  EXPECT_EQ(host.console,
            "[trace] open \"C:\\BBS\\config.1\" -> \"" + c + "/BBS/CONFIG.1\" = 0\r\n"
            "[trace] open \"C:\\BBS\\config.2\" -> \"" + c + "/BBS/config.2\" = 2\r\n"
            "[trace] open \"D:\\BBS\\config.1\" -> (QUILLMAR_DRIVE_D not set) = 2\r\n"
            "[trace] close \"C:\\BBS\\config.1\" -> \"" + c + "/BBS/CONFIG.1\" = 0\r\n"
            "[trace] create \"C:\\OUT\\Top.Bbs\" -> \"" + c + "/OUT/Top.Bbs\" = 0\r\n"
            "[trace] close \"C:\\OUT\\Top.Bbs\" -> \"" + c + "/OUT/Top.Bbs\" = 5\r\n");
}

TEST_F(TracingTest, ShowsAReadOnlyOpenAndNamesItsHandle) {
  drive.write("BBS/NAMES.TXT", "");
  host.files["C:\\BBS\\names.txt"].content = "Sysop\r\n";
  TracingPlatform platform(host, true);
  Handle names, missing;
  ASSERT_EQ(platform.openReadOnly("C:\\BBS\\names.txt", &names), 0);
  EXPECT_EQ(platform.openReadOnly("C:\\BBS\\gone.txt", &missing), 2);
  char buffer[8];
  size_t got = 0;
  host.failAt(Step::kRead, 1, 162);
  EXPECT_EQ(platform.read(names, buffer, 8, &got), 162);
  EXPECT_EQ(platform.close(names), 0);
  // The read and the close are given only a handle, so this text can appear in their lines only if
  // the read-only open recorded the name for it.
  const std::string name = "\"C:\\BBS\\names.txt\" -> \"" + c + "/BBS/NAMES.TXT\"";
  EXPECT_EQ(host.console,
            "[trace] open read-only " + name + " = 0\r\n"
            "[trace] open read-only \"C:\\BBS\\gone.txt\" -> \"" + c + "/BBS/gone.txt\" = 2\r\n"
            "[trace] read " + name + " = 162\r\n"
            "[trace] close " + name + " = 0\r\n");
}

TEST_F(TracingTest, StepsOnAHandleShowOnlyFailures) {
  TracingPlatform platform(host, true);
  Handle config;
  ASSERT_EQ(platform.openExisting("C:\\BBS\\config.1", &config), 0);
  host.console.clear();
  const std::string name = "\"C:\\BBS\\config.1\" -> \"" + c + "/BBS/CONFIG.1\"";

  char buffer[8];
  size_t got = 0, wrote = 0;
  int64_t number = 0;
  bool device = false;
  EXPECT_EQ(platform.read(config, buffer, 2, &got), 0);
  EXPECT_EQ(platform.position(config, &number), 0);
  EXPECT_EQ(platform.fileSize(config, &number), 0);
  EXPECT_EQ(platform.isDevice(config, &device), 0);
  // Standard output is never opened through the platform, yet it counts as a handle step like the
  // others: silent here, and named in words when it fails below.
  EXPECT_EQ(platform.write(kStandardOutput, "x", 1, &wrote), 0);
  // Asks for 8 bytes where 1 of the 3 is left. The short count comes back with result 0, so it is
  // no failure to the trace.
  EXPECT_EQ(platform.read(config, buffer, 8, &got), 0);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(host.console, "");  // successes, short or not, are not shown

  // Failures in the middle of a progress line: the trace takes lines of its
  // own and the progress text goes on after them.
  platform.consoleWrite("*** collecting data .. ");
  // The successful calls above count too: position, size, device test and write have run once
  // each, so their next call is the second, while read has run twice and fails on its third.
  host.failAt(Step::kPosition, 2, 162);
  host.failAt(Step::kSize, 2, 6);
  host.failAt(Step::kIsDevice, 2, 152);
  host.failAt(Step::kWrite, 2, 160);
  host.failAt(Step::kRead, 3, 162);
  EXPECT_EQ(platform.position(config, &number), 162);
  EXPECT_EQ(platform.fileSize(config, &number), 6);
  EXPECT_EQ(platform.isDevice(config, &device), 152);
  EXPECT_EQ(platform.write(kStandardOutput, "x", 1, &wrote), 160);
  EXPECT_EQ(platform.read(config, buffer, 8, &got), 162);
  // The caller reports a record that came up short, 3 of 170 bytes; the trace line gives both
  // counts and the call itself returns 100.
  EXPECT_EQ(platform.shortRead(config, 170, 3), 100);
  platform.consoleWrite("yeh manh\r\n");
  // No open gave out this handle, so there is no name to show and the trace falls back on the
  // number. The console is at the start of a line after "yeh manh", so no extra line break comes
  // first.
  EXPECT_EQ(platform.read(99, buffer, 8, &got), 6);
  EXPECT_EQ(host.console,
            "*** collecting data .. \r\n"
            "[trace] position " + name + " = 162\r\n"
            "[trace] size " + name + " = 6\r\n"
            "[trace] device test " + name + " = 152\r\n"
            "[trace] write standard output = 160\r\n"
            "[trace] read " + name + " = 162\r\n"
            "[trace] read " + name + " got 3 of 170 bytes = 100\r\n"
            "yeh manh\r\n"
            "[trace] read handle 99 = 6\r\n");
}

TEST_F(TracingTest, RefusedBulletinNamesTheBoardFileItWouldReplace) {
  TracingPlatform platform(host, true);
  host.files["C:\\OUT\\Top.Bbs"].content = "old";
  // Makes the fake take the two spellings for one file, as a file system that ignores case would.
  host.sameFile["C:\\BBS\\CONFIG.1"] = "C:\\BBS\\config.1";
  Handle config, bulletin;
  ASSERT_EQ(platform.openExisting("C:\\BBS\\config.1", &config), 0);
  // Closed before the create, so the refusal and the name in it must come from what was opened
  // earlier, not from what is still open.
  ASSERT_EQ(platform.close(config), 0);
  host.console.clear();
  EXPECT_EQ(platform.createBulletin("C:\\BBS\\CONFIG.1", &bulletin), 5);
  // A name refused for another reason says nothing more.
  host.files["C:\\OUT\\Top.Bbs"].readOnly = true;
  // The number is 5 as before, but this file was never opened in the run, so the line ends after
  // the host path.
  EXPECT_EQ(platform.createBulletin("C:\\OUT\\Top.Bbs", &bulletin), 5);
  EXPECT_EQ(host.console,
            "[trace] create \"C:\\BBS\\CONFIG.1\" -> \"" + c +
                "/BBS/CONFIG.1\", the board file \"C:\\BBS\\config.1\" = 5\r\n"
                "[trace] create \"C:\\OUT\\Top.Bbs\" -> \"" + c + "/OUT/Top.Bbs\" = 5\r\n");
}

// The exclusion file, the one file opened read-only, is named as what it
// is; a name that was opened both ways is a file of the board's.
TEST_F(TracingTest, RefusedBulletinNamesTheExclusionFileAsSuch) {
  drive.write("BBS/NOTOP.TXT", "");
  host.files["C:\\BBS\\NOTOP.TXT"].content = "Sysop\r\n";
  TracingPlatform platform(host, true);
  Handle config, names, bulletin;
  ASSERT_EQ(platform.openReadOnly("C:\\BBS\\NOTOP.TXT", &names), 0);
  ASSERT_EQ(platform.close(names), 0);
  host.console.clear();
  EXPECT_EQ(platform.createBulletin("C:\\BBS\\NOTOP.TXT", &bulletin), 5);
  EXPECT_EQ(host.console,
            "[trace] create \"C:\\BBS\\NOTOP.TXT\" -> \"" + c +
                "/BBS/NOTOP.TXT\", the exclusion file \"C:\\BBS\\NOTOP.TXT\" = 5\r\n");
  // The read-only open comes first, so the later ordinary open has to override what was recorded
  // for the name.
  ASSERT_EQ(platform.openReadOnly("C:\\BBS\\config.1", &names), 0);
  ASSERT_EQ(platform.openExisting("C:\\BBS\\config.1", &config), 0);
  host.console.clear();
  EXPECT_EQ(platform.createBulletin("C:\\BBS\\config.1", &bulletin), 5);
  EXPECT_EQ(host.console,
            "[trace] create \"C:\\BBS\\config.1\" -> \"" + c +
                "/BBS/CONFIG.1\", the board file \"C:\\BBS\\config.1\" = 5\r\n");
}

// A line that matched no caller, as the sysop wrote it: UTF-8 as it
// stands, controls and bytes outside UTF-8 (code page 437) as \xNN.
TEST_F(TracingTest, ShowsAnExclusionLineThatMatchedNoCaller) {
  TracingPlatform platform(host, true);
  platform.consoleWrite("*** collecting data .. yeh manh\r\n");
  struct Case { std::string line, shown; } cases[] = {
      {"Bartholomew Smit", "Bartholomew Smit"},
      {"Sysop ", "Sysop "},
      {"", ""},
      {"J\xC3\xBCrgen \xE2\x82\xAC", "J\xC3\xBCrgen \xE2\x82\xAC"},
      {"J\x81rgen", "J\\x81rgen"},
      {"\x1B[2J\t\x7F", "\\x1B[2J\\x09\\x7F"},
      {"C1 \xC2\x9B", "C1 \\xC2\\x9B"},
      {"cut \xE2\x82", "cut \\xE2\\x82"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"A\\uD800", "A\\uD800"},
  };
  size_t number = 1;
  for (const Case& k : cases) {
    host.console.clear();
    platform.noteUnmatchedExclusion(number, k.line);
    EXPECT_EQ(host.console, "[trace] \"" + k.shown + "\" on line " + std::to_string(number) +
                                " of the exclusion file matches no caller in the log\r\n");
    // Runs 1, 8, 15 up to 64, so the number shown must be the one passed in and not a count of the
    // notes.
    number += 7;
  }
  TracingPlatform silent(host, false);
  host.console.clear();
  silent.noteUnmatchedExclusion(1, "Nobody");
  EXPECT_EQ(host.console, "");
}

TEST_F(TracingTest, ShowsWhereABulletinNameWasCut) {
  TracingPlatform platform(host, true);
  platform.consoleWrite("*** writing bulletin /srv/My .. ");
  // The last argument is the index in the full argument where the name ended: "/srv/My" has 7
  // characters and index 7 holds the blank. In the next call index 1 holds a tab, which changes
  // the wording.
  EXPECT_EQ(platform.cutBulletinName("/srv/My", "/srv/My BBS/top.bbs", 7), 3);
  EXPECT_EQ(platform.cutBulletinName("x", "x\ty", 1), 3);
  EXPECT_EQ(host.console,
            "*** writing bulletin /srv/My .. "
            "\r\n[trace] create \"/srv/My\" -> cut from the argument "
            "\"/srv/My BBS/top.bbs\" at a blank = 3\r\n"
            "[trace] create \"x\" -> cut from the argument \"x\ty\" at a tab = 3\r\n");
  // The 3 is returned without a create reaching the host.
  EXPECT_TRUE(host.created.empty());
}

TEST_F(TracingTest, SaysWhichCurrentDriveANameFromTheRootIsOn) {
  TracingPlatform platform(host, true);
  platform.noteCurrentDrive("\\BBS\\DATA\\Lastcall.Dat", CurrentDrive{'C', "DESIRE"});
  // A default CurrentDrive stands for no drive set, so the name is reported as left unchanged.
  platform.noteCurrentDrive("\\Lastcall.Dat", CurrentDrive());
  EXPECT_EQ(host.console,
            "[trace] \"\\BBS\\DATA\\Lastcall.Dat\" is on the current drive C: of DESIRE\r\n"
            "[trace] \"\\Lastcall.Dat\" has no drive and no current drive is set: as it stands\r\n");
}

TEST_F(TracingTest, ShowsTheBulletinsThatAreAbandoned) {
  TracingPlatform platform(host, true);
  Handle config, bulletin;
  ASSERT_EQ(platform.openExisting("C:\\BBS\\config.1", &config), 0);
  ASSERT_EQ(platform.createBulletin("C:\\Top.Bbs", &bulletin), 0);
  host.console.clear();
  platform.abandonBulletins();
  platform.abandonBulletins();  // nothing is left to abandon
  EXPECT_EQ(host.console, "[trace] abandon \"C:\\Top.Bbs\" -> \"" + c + "/Top.Bbs\" = 0\r\n");
  // Abandoning closes the bulletin alone; config stays open.
  EXPECT_EQ(host.openHandles(), 1u);
}

TEST_F(TracingTest, WithoutTheTraceTheHostIsSeenAsItIs) {
  TracingPlatform platform(host, false);
  Handle config, bulletin;
  char buffer[8];
  size_t got = 0;
  ASSERT_EQ(platform.openExisting("C:\\BBS\\config.1", &config), 0);
  platform.consoleWrite("*** collecting data .. ");
  EXPECT_EQ(platform.read(config, buffer, 8, &got), 0);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(platform.openExisting("C:\\BBS\\config.2", &config), 2);
  ASSERT_EQ(platform.createBulletin("C:\\Top.Bbs", &bulletin), 0);
  platform.abandonBulletins();
  EXPECT_EQ(host.console, "*** collecting data .. ");
  // The fake lists the failed open too, which shows that both opens reached it; the bulletin's
  // create is not in this list.
  EXPECT_EQ(host.opened, (std::vector<std::string>{"C:\\BBS\\config.1", "C:\\BBS\\config.2"}));
  EXPECT_EQ(host.openHandles(), 1u);
}

TEST(TraceRequested, NeedsANonEmptyValue) {
  FakePlatform host;
  EXPECT_FALSE(traceRequested(host));
  host.env = {"QUILLMAR_TRACE="};
  EXPECT_FALSE(traceRequested(host));
  // The name must match whole and in case: neither a longer name that starts the same nor a
  // lower-case one turns the trace on.
  host.env = {"QUILLMAR_TRACEX=1", "quillmar_trace=1"};
  EXPECT_FALSE(traceRequested(host));
  host.env = {"QUILLMAR_TRACE=1"};
  EXPECT_TRUE(traceRequested(host));
}

}  // namespace
}  // namespace quillmar
