// The host's stop (SIGTERM, SIGHUP) as the real program meets it: sent
// while the new bulletin is flushed to the disk, the last step before it
// takes the old one's place, where systemd's timeout or a shutdown finds a
// run held up by a slow disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/e2e_harness.h"
#include "testing/test_board.h"

namespace quillmar {
namespace {

const std::string kOldBulletin = "the old bulletin\r\n";

// The names in `dir`, in order.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Ignores `signal` in this process while it lives, and so in a program
// started meanwhile, as nohup does with SIGHUP.
class Ignoring {
 public:
  explicit Ignoring(int signal) : signal_(signal) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(signal_, &ignore, &old_);
  }
  ~Ignoring() { sigaction(signal_, &old_, nullptr); }

 private:
  int signal_;
  struct sigaction old_ = {};
};

TEST(StopSignal, WhileTheBulletinIsFlushedTheOldOneStays) {
  if (runsUnderWine()) GTEST_SKIP() << "POSIX signals do not reach the Windows program";
  const std::string progress = bannerText() +
                               "*** collecting data .. yeh manh\r\n"
                               "*** sorting data .. sure\r\n"
                               "*** writing bulletin ";
  struct Case {
    int signal;
    bool ignoredAtStart;  // nohup
    int exitCode;
    bool oldBulletinStays;
  } cases[] = {
      {SIGTERM, false, 255, true},
      {SIGHUP, false, 255, true},
      {SIGHUP, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.ignoredAtStart ? ", ignored" : ""));
    TempDir dir;
    dir.write("bbs/config.1", makeConfig(dir.at("bbs/data")));
    dir.write("bbs/data/Lastcall.Dat",
              makeRecord("Dan", "Here", 40) + makeRecord("Bea", "There", 60));
    dir.write("out/top.bbs", kOldBulletin);
    ProgramRun run;
    run.env = {"DESIRE=" + dir.at("bbs")};
    run.args = {"1", dir.at("out/top.bbs")};
    run.traced = true;

    StartedProgram program;
    {
      std::unique_ptr<Ignoring> ignoring;
      if (c.ignoredAtStart) ignoring = std::make_unique<Ignoring>(c.signal);
      program = startProgram(run);
    }
    // Held at the flush of the new bulletin's text: the signal is there
    // before the flush ends.
    ASSERT_TRUE(holdAtSystemCall(program, {SYS_fsync, SYS_fdatasync}, 30000));
    ASSERT_EQ(kill(program.pid, c.signal), 0);
    releaseProgram(program);
    ProgramResult result = finishProgram(program);

    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, c.exitCode);
    std::string console = progress + dir.at("out/top.bbs") + " .. whatever\r\n";
    if (c.exitCode == 255) console += "^C\r\n";
    EXPECT_EQ(result.console, console);
    EXPECT_EQ(result.out, "");  // no failure line
    std::string bulletin = readFile(dir.at("out/top.bbs"));
    if (c.oldBulletinStays)
      EXPECT_EQ(bulletin, kOldBulletin);
    else
      EXPECT_NE(bulletin.find("Bea"), std::string::npos) << bulletin;
    // No temporary file beside it.
    EXPECT_EQ(namesIn(dir.at("out")), std::vector<std::string>{"top.bbs"});
  }
}

}  // namespace
}  // namespace quillmar
