// The break key as the real program meets it: SIGINT sent to a process
// while it reads a large log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "testing/e2e_harness.h"
#include "testing/test_board.h"

namespace quillmar {
namespace {

const std::string kCollecting = "*** collecting data .. ";

// A log of about 50 MB with 150000 callers, which takes a while to read.
bool writeLargeLog(const std::string& path) {
  constexpr int kRecords = 300000, kChunk = 5000;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string chunk;
  for (int i = 0; i < kRecords; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Caller %06d", i % 150000);
    chunk += makeRecord(name, "Somewhere", 60 + i % 7);
    if ((i + 1) % kChunk == 0) {
      out.write(chunk.data(), std::streamsize(chunk.size()));
      chunk.clear();
    }
  }
  return out.good();
}

// The bytes the process `pid` has read so far, all threads together, as
// the kernel counts them; -1 once it has ended. The log is read at offsets,
// so the descriptor's own position tells nothing.
long long bytesRead(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// Sleeps a tenth of a millisecond.
void briefPause() {
  const timespec tenth = {0, 100000};
  nanosleep(&tenth, nullptr);
}

TEST(BreakSignal, WhileTheLogIsReadTheReadingGoesOnToItsEnd) {
  if (runsUnderWine()) GTEST_SKIP() << "SIGINT does not reach the Windows program";
  TempDir dir;
  dir.write("bbs/config.1", makeConfig(dir.at("bbs/data")));
  dir.makeDirectory("bbs/data");
  std::string log = dir.at("bbs/data/Lastcall.Dat");
  ASSERT_TRUE(writeLargeLog(log));
  ProgramRun run;
  run.env = {"DESIRE=" + dir.at("bbs")};
  run.args = {"1", dir.at("out.bbs")};

  // A log of whole records: "yeh manh" once it is read, then the break.
  // With one byte more the log ends inside a record: reaching that end
  // fails with 100, and the pending break then ends the run with 255 and
  // no message line, which shows that the reading did reach the end.
  struct Case {
    bool strayByte;
    std::string afterCollecting;
  } cases[] = {{false, "yeh manh\r\n^C\r\n"}, {true, "^C\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strayByte ? "log ending inside a record" : "log of whole records");
    if (c.strayByte) std::ofstream(log, std::ios::binary | std::ios::app) << 'x';
    long long size = (long long)std::filesystem::file_size(log);
    StartedProgram program = startProgram(run);
    ASSERT_TRUE(awaitConsole(program, kCollecting, 30000)) << program.consoleSoFar;
    // The collecting line shows before the look for a break that follows
    // it; the first read of the log comes after that look, inside the loop.
    // Before it, the process has read no more than the node configuration.
    long long start = bytesRead(program.pid);
    long long before = start;
    for (int wait = 0; wait < 100000 && before <= start; ++wait, briefPause())
      before = bytesRead(program.pid);
    ASSERT_EQ(kill(program.pid, SIGINT), 0);
    long long after = bytesRead(program.pid) - start;
    ProgramResult result = finishProgram(program);
    // The signal came after the first read and before the last one.
    ASSERT_GT(before, start);
    ASSERT_GE(after, 0);
    ASSERT_LT(after, size);
    RecordProperty(c.strayByte ? "read_at_break_stray_byte" : "read_at_break",
                   std::to_string(after) + " of " + std::to_string(size));
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 255);
    EXPECT_EQ(result.console, bannerText() + kCollecting + c.afterCollecting);
    EXPECT_EQ(result.out, "");
    // No bulletin, and no temporary file of one.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(entry.path().filename(), "bbs");
  }
}

}  // namespace
}  // namespace quillmar
