#include "run/run.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "run/banner.h"
#include "testing/fake_platform.h"
#include "testing/test_board.h"

namespace quillmar {
namespace {

const char kConfig[] = "C:\\BBS\\config.1";
const char kLog[] = "C:\\BBS\\DATA\\Lastcall.Dat";
const char kCollecting[] = "*** collecting data .. ";

// A board with DESIRE=C:\BBS, node 1, its data in C:\BBS\DATA.
struct Board : FakePlatform {
  explicit Board(std::string commandTail = "1 OUT.BBS") {
    tail = std::move(commandTail);
    env = {"PATH=x", "DESIRE=C:\\BBS"};
    files[kConfig].content = makeConfig("C:\\BBS\\DATA");
    files[kLog].content = makeRecord("Dan", "Here", 40) + makeRecord("Bea", "There", 60);
  }
};

// The failure line with the location taken out.
std::string withoutLocation(const std::string& out) {
  return std::regex_replace(out, std::regex("at [0-9A-F]{4}:[0-9A-F]{4}\\."), "at L.");
}

TEST(Banner, LinesHaveTheirWidthsAndTexts) {
  const size_t widths[5] = {44, 44, 73, 79, 72};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(kBannerLines[i].size(), widths[i]) << i;
  EXPECT_EQ(kBannerLines[0].substr(0, 9), "        /");
  EXPECT_EQ(kBannerLines[1].substr(0, 8), "       /");
  EXPECT_EQ(kBannerLines[2].substr(0, 5), "    /");
  EXPECT_EQ(kBannerLines[2].substr(41), "      q U i l l m a r S  v 1 . 0");
  EXPECT_EQ(kBannerLines[3].substr(0, 2), "+-");
  EXPECT_EQ(kBannerLines[3].substr(40), " " + std::string(37, '-') + "+");
  EXPECT_EQ(kBannerLines[4].substr(0, 4), "    ");
  EXPECT_EQ(kBannerLines[4].substr(39, 10), std::string(10, ' '));
  for (std::string_view line : kBannerLines)
    for (char c : line) EXPECT_TRUE(c >= 32 && c < 127) << line;
}

TEST(Run, WithoutArgumentShowsUsageAndTouchesNothing) {
  for (const char* tail : {"", "  \t  "}) {
    Board board(tail);
    EXPECT_EQ(runQuillmar(board), 1);
    EXPECT_EQ(board.console, bannerText() + std::string(kUsageLine) + "\r\n");
    EXPECT_EQ(board.standardOutput, "");
    EXPECT_TRUE(board.opened.empty());
    EXPECT_TRUE(board.created.empty());
    EXPECT_EQ(board.handlersRestored, 1);
  }
}

TEST(Run, WithoutEnvironmentShowsItsLine) {
  Board board;
  board.env = {"desire=C:\\BBS"};
  EXPECT_EQ(runQuillmar(board), 1);
  EXPECT_EQ(board.console,
            bannerText() + "*** error : no DESIRE or SYSTEM environment set.\r\n");
  EXPECT_EQ(board.standardOutput, "");
  EXPECT_TRUE(board.opened.empty());
}

TEST(Run, FailuresWriteTheMessageLineAndExitWithTheNumber) {
  struct Case {
    const char* what;
    void (*prepare)(Board&);
    int code;
    std::string console;  // after the banner
  } cases[] = {
      {"missing config", [](Board& b) { b.files.erase(kConfig); }, 2, ""},
      {"short config",
       [](Board& b) { b.files[kConfig].content.resize(9999); }, 100, ""},
      {"missing log", [](Board& b) { b.files.erase(kLog); }, 2, ""},
      {"read-only log", [](Board& b) { b.files[kLog].readOnly = true; }, 5, ""},
      {"log of 171 bytes",
       [](Board& b) { b.files[kLog].content = makeRecord("A", "B", 1) + "x"; }, 100,
       kCollecting},
      {"log read fault", [](Board& b) { b.failAt(Step::kRead, 2, 161); }, 161,
       kCollecting},
  };
  for (const Case& c : cases) {
    Board board;
    c.prepare(board);
    EXPECT_EQ(runQuillmar(board), c.code) << c.what;
    EXPECT_EQ(board.console, bannerText() + c.console) << c.what;
    char expected[40];
    snprintf(expected, sizeof expected, "Runtime error %03d at L.\r\n", c.code);
    EXPECT_EQ(withoutLocation(board.standardOutput), expected) << c.what;
    EXPECT_TRUE(board.created.empty()) << c.what;
    EXPECT_EQ(board.handlersRestored, 1) << c.what;
  }
}

// A host one of whose steps throws what the run does not expect.
struct ThrowingBoard : Board {
  Step step;
  int nth;
  int calls = 0;
  ThrowingBoard(Step throwingStep, int throwingCall)
      : step(throwingStep), nth(throwingCall) {}
  void maybeThrow(Step s) {
    if (s == step && ++calls == nth) throw std::length_error("unexpected");
  }
  int read(Handle h, char* buffer, size_t size, size_t* got) override {
    maybeThrow(Step::kRead);
    return Board::read(h, buffer, size, got);
  }
  int readAt(Handle h, int64_t offset, char* buffer, size_t size, size_t* got) override {
    maybeThrow(Step::kRead);
    return Board::readAt(h, offset, buffer, size, got);
  }
  int write(Handle h, const char* data, size_t size, size_t* wrote) override {
    maybeThrow(Step::kWrite);
    return Board::write(h, data, size, wrote);
  }
};

TEST(Run, UnexpectedExceptionEndsAsAFailureAfterTheEndSteps) {
  struct Case {
    const char* what;
    Step step;
    int nth;
    std::string console;  // after the banner
  } cases[] = {
      {"reading the config", Step::kRead, 1, ""},
      {"reading the log", Step::kRead, 2, kCollecting},
      {"writing the bulletin", Step::kWrite, 1,
       std::string(kCollecting) + "yeh manh\r\n*** sorting data .. sure\r\n"
           "*** writing bulletin OUT.BBS .. "},
  };
  for (const Case& c : cases) {
    ThrowingBoard board(c.step, c.nth);
    board.files["OUT.BBS"].content = "old";
    EXPECT_EQ(runQuillmar(board), kInternalError) << c.what;
    EXPECT_EQ(board.console, bannerText() + c.console) << c.what;
    EXPECT_EQ(withoutLocation(board.standardOutput), "Runtime error 217 at L.\r\n") << c.what;
    EXPECT_EQ(board.files["OUT.BBS"].content, "old") << c.what;  // the new one thrown away
    EXPECT_EQ(board.handlersRestored, 1) << c.what;
    // Nothing but the log, which a run never closes, stays open.
    EXPECT_EQ(board.openHandles(), c.what == cases[0].what ? 0u : 1u) << c.what;
  }
}

TEST(Run, FailureLocationsNameTheirCheckSites) {
  std::string locations[2];
  for (int i = 0; i < 2; ++i) {
    Board board;
    board.files.erase(i == 0 ? kConfig : kLog);
    runQuillmar(board);
    ASSERT_TRUE(std::regex_match(board.standardOutput,
                                 std::regex("Runtime error 002 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")));
    locations[i] = board.standardOutput;
  }
  EXPECT_NE(locations[0], locations[1]);
}

TEST(Run, CompleteRunShowsEveryProgressLine) {
  Board board;
  EXPECT_EQ(runQuillmar(board), 0);
  EXPECT_EQ(board.console, bannerText() + kCollecting +
                               "yeh manh\r\n*** sorting data .. sure\r\n"
                               "*** writing bulletin OUT.BBS .. whatever\r\n");
  EXPECT_EQ(board.created, std::vector<std::string>{"OUT.BBS"});
  EXPECT_EQ(board.standardOutput, "");
  EXPECT_NE(board.files["OUT.BBS"].content, "");
}

TEST(Run, EmptyLogAndStandardOutput) {
  Board board("1");
  board.files[kLog].content = "";
  EXPECT_EQ(runQuillmar(board), 0);
  EXPECT_EQ(board.console, bannerText() + kCollecting +
                               "yeh manh\r\n*** sorting data .. sure\r\n"
                               "*** writing bulletin  .. whatever\r\n");
  EXPECT_TRUE(board.created.empty());
  EXPECT_NE(board.standardOutput, "");  // the bulletin, and only it
  EXPECT_EQ(board.standardOutput.find("***"), std::string::npos);
}

TEST(Run, ThirdArgumentIsIgnored) {
  Board two("1 OUT.BBS"), three("1 OUT.BBS THIRD");
  EXPECT_EQ(runQuillmar(two), 0);
  EXPECT_EQ(runQuillmar(three), 0);
  EXPECT_EQ(two.console, three.console);
  EXPECT_EQ(two.files["OUT.BBS"].content, three.files["OUT.BBS"].content);
}

TEST(Run, OutfileCutOutOfAHostArgumentIsRefused) {
  // "/srv/My BBS/top.bbs" as one argument: the split takes "/srv/My", which
  // names another file. Nothing is created, and the run ends at the
  // bulletin step with 3.
  Board board;
  board.handOver({"1", "/srv/My BBS/top.bbs"});
  board.files["/srv/My"].content = "an unrelated file";
  EXPECT_EQ(runQuillmar(board), 3);
  EXPECT_EQ(board.console, bannerText() + kCollecting +
                               "yeh manh\r\n*** sorting data .. sure\r\n"
                               "*** writing bulletin /srv/My .. ");
  EXPECT_EQ(withoutLocation(board.standardOutput), "Runtime error 003 at L.\r\n");
  EXPECT_TRUE(board.created.empty());
  EXPECT_EQ(board.files["/srv/My"].content, "an unrelated file");

  // The node and the outfile in one argument, and a third argument of the
  // host's, are whole words of the tail.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"1 OUT.BBS"}, {"1", "OUT.BBS", "THIRD WORD"}}) {
    Board whole;
    whole.handOver(args);
    EXPECT_EQ(runQuillmar(whole), 0) << whole.tail;
    EXPECT_EQ(whole.created, std::vector<std::string>{"OUT.BBS"}) << whole.tail;
  }
}

TEST(Run, NamesFromTheRootAreOnTheCurrentDrive) {
  // The data directory of config.1, the environment, and the name the log
  // is opened as.
  struct Case {
    std::string directory;
    std::vector<std::string> env;
    std::string log;
  } cases[] = {
      {"\\BBS\\DATA", {"DESIRE=C:\\BBS"}, "C:\\BBS\\DATA\\Lastcall.Dat"},
      {"/BBS/DATA", {"DESIRE=c:\\BBS"}, "C:/BBS/DATA\\Lastcall.Dat"},
      {"", {"DESIRE=C:\\BBS"}, "C:\\Lastcall.Dat"},
      {"\\BBS\\DATA", {"DESIRE=", "SYSTEM=E:\\BBS"}, "E:\\BBS\\DATA\\Lastcall.Dat"},
      {"\\BBS\\DATA", {"DESIRE=C:\\BBS", "QUILLMAR_CURRENT_DRIVE=d"}, "D:\\BBS\\DATA\\Lastcall.Dat"},
      {"\\BBS\\DATA", {"DESIRE=/srv/bbs", "QUILLMAR_CURRENT_DRIVE=D:"}, "D:\\BBS\\DATA\\Lastcall.Dat"},
      // No letter in the variable: the installation directory's drive.
      {"\\BBS\\DATA", {"DESIRE=C:\\BBS", "QUILLMAR_CURRENT_DRIVE=DD"}, "C:\\BBS\\DATA\\Lastcall.Dat"},
      // A host path names no drive: the name stays as it is.
      {"\\BBS\\DATA", {"DESIRE=/srv/bbs"}, "\\BBS\\DATA\\Lastcall.Dat"},
      // Names with a drive, and names from the current directory, keep theirs.
      {"D:\\DATA", {"DESIRE=C:\\BBS", "QUILLMAR_CURRENT_DRIVE=E"}, "D:\\DATA\\Lastcall.Dat"},
      {"DATA", {"DESIRE=C:\\BBS", "QUILLMAR_CURRENT_DRIVE=E"}, "DATA\\Lastcall.Dat"},
      // The drive comes before the 79 bytes that the open takes.
      {"\\" + std::string(80, 'd'), {"DESIRE=C:\\BBS"}, "C:\\" + std::string(78, 'd')},
  };
  for (const Case& c : cases) {
    Board board;
    board.env = c.env;
    std::string install = c.env[0] == "DESIRE=" ? c.env[1].substr(7) : c.env[0].substr(7);
    board.files.clear();
    board.files[install + "\\config.1"].content = makeConfig(c.directory);
    EXPECT_EQ(runQuillmar(board), 2) << c.directory;
    ASSERT_EQ(board.opened.size(), 2u) << c.directory;
    EXPECT_EQ(board.opened[1], c.log) << c.directory << " " << c.env.back();
  }
}

TEST(Run, BreakActsAfterTheNextConsoleWrite) {
  // Console writes: 5 banner lines, then collecting (6), yeh manh (7),
  // sorting (8), sure (9), writing (10), whatever (11).
  struct Case { int write; std::string shownAfterBanner; bool bulletin; } cases[] = {
      {1, "", false},
      {6, kCollecting, false},
      {7, std::string(kCollecting) + "yeh manh\r\n", false},
      {10, std::string(kCollecting) + "yeh manh\r\n*** sorting data .. sure\r\n"
               "*** writing bulletin OUT.BBS .. ", false},
      {11, std::string(kCollecting) + "yeh manh\r\n*** sorting data .. sure\r\n"
               "*** writing bulletin OUT.BBS .. whatever\r\n", false},
  };
  for (const Case& c : cases) {
    Board board;
    board.files["OUT.BBS"].content = "old";
    board.breakBeforeWrite = c.write;
    EXPECT_EQ(runQuillmar(board), 255) << c.write;
    std::string banner = bannerText();
    std::string expected = c.write == 1
                               ? std::string(kBannerLines[0]) + "\r\n^C\r\n"
                               : banner + c.shownAfterBanner + "^C\r\n";
    EXPECT_EQ(board.console, expected) << c.write;
    EXPECT_EQ(board.standardOutput, "") << c.write;
    EXPECT_EQ(board.files["OUT.BBS"].content, "old") << c.write;
    EXPECT_EQ(board.openHandles(), c.write >= 6 ? 1u : 0u) << c.write;  // the log stays open
  }
}

TEST(Run, BreakAfterTheLastWriteStillEndsWith255) {
  // A break that arrives after "whatever" is noticed when the console is
  // closed: the bulletin is complete, the exit code 255.
  struct LateBreak : Board {
    int closes = 0;
    int close(Handle h) override {
      int rc = Board::close(h);
      if (++closes == 2) pressBreak();  // the bulletin's close
      return rc;
    }
  } afterClose;
  EXPECT_EQ(runQuillmar(afterClose), 255);
  EXPECT_EQ(afterClose.console.substr(afterClose.console.size() - 14), "whatever\r\n^C\r\n");
  EXPECT_NE(afterClose.files["OUT.BBS"].content, "");
  EXPECT_EQ(afterClose.standardOutput, "");
}

TEST(Run, StopOfTheProcessEndsItAsTheBreakDoes) {
  // A stop asked for before the bulletin is made shows at the next console
  // write; one asked for while the bulletin is closed keeps the new text
  // out. Either way the old bulletin stays, and the run ends once with
  // "^C" and 255, a break pending as well or not.
  enum When { kBeforeSorting, kAtTheBulletinsClose };
  struct Case { When when; bool alsoBreak; std::string tail; } cases[] = {
      {kBeforeSorting, false, "yeh manh\r\n^C\r\n"},
      {kBeforeSorting, true, "yeh manh\r\n^C\r\n"},
      {kAtTheBulletinsClose, false, "whatever\r\n^C\r\n"},
      {kAtTheBulletinsClose, true, "whatever\r\n^C\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.when) + (c.alsoBreak ? " with a break" : ""));
    struct Stopped : Board {
      When when = kBeforeSorting;
      bool alsoBreak = false;
      int closes = 0;
      void consoleWrite(std::string_view text) override {
        Board::consoleWrite(text);
        if (when == kBeforeSorting && text == "yeh manh\r\n") ask();
      }
      int close(Handle h) override {
        if (when == kAtTheBulletinsClose && ++closes == 2) ask();
        return Board::close(h);
      }
      void ask() {
        askStop();
        if (alsoBreak) pressBreak();
      }
    } board;
    board.when = c.when;
    board.alsoBreak = c.alsoBreak;
    board.files["OUT.BBS"].content = "old";
    EXPECT_EQ(runQuillmar(board), 255);
    ASSERT_GE(board.console.size(), c.tail.size());
    EXPECT_EQ(board.console.substr(board.console.size() - c.tail.size()), c.tail);
    EXPECT_EQ(board.console.find("^C"), board.console.rfind("^C"));
    EXPECT_EQ(board.standardOutput, "");
    EXPECT_EQ(board.files["OUT.BBS"].content, "old");
    EXPECT_EQ(board.openHandles(), 1u);  // the log
  }
}

TEST(Run, BulletinNeverTakesThePlaceOfABoardFile) {
  // The names reach the log or the configuration file; the log is still
  // open when the bulletin is opened, the configuration file closed.
  struct Case { const char* outfile; const char* boardFile; } cases[] = {
      {kLog, kLog},
      {"C:\\BBS\\DATA\\LASTCALL.DAT", kLog},
      {kConfig, kConfig},
  };
  for (const Case& c : cases) {
    Board board(std::string("1 ") + c.outfile);
    board.sameFile["C:\\BBS\\DATA\\LASTCALL.DAT"] = kLog;
    const std::string log = board.files[kLog].content;
    const std::string config = board.files[kConfig].content;
    EXPECT_EQ(runQuillmar(board), 5) << c.outfile;
    EXPECT_EQ(withoutLocation(board.standardOutput), "Runtime error 005 at L.\r\n");
    EXPECT_EQ(board.boardFileAtBulletin(), c.boardFile);
    EXPECT_EQ(board.console.find("whatever"), std::string::npos) << c.outfile;
    EXPECT_EQ(board.files[kLog].content, log) << c.outfile;
    EXPECT_EQ(board.files[kConfig].content, config) << c.outfile;
    EXPECT_EQ(board.files.size(), 2u) << c.outfile;
  }
}

TEST(Run, FailureAfterWhateverKeepsTheOldBulletin) {
  Board board;
  board.files["OUT.BBS"].content = "old";
  board.failAt(Step::kClose, 2, 101);  // 1: the config file, 2: the bulletin
  EXPECT_EQ(runQuillmar(board), 101);
  EXPECT_NE(board.console.find("whatever\r\n"), std::string::npos);
  EXPECT_EQ(withoutLocation(board.standardOutput), "Runtime error 101 at L.\r\n");
  EXPECT_EQ(board.files["OUT.BBS"].content, "old");
}

}  // namespace
}  // namespace quillmar
