// Whole runs in which the heap runs out at each allocation of the run in
// turn: once, or from there on. Each must end through the fatal I/O failure
// with 203 and nothing else: the console and standard output as a clean run
// had them at that allocation, the old bulletin as it was, and (under the
// sanitizers) no block left behind. With the trace on, an allocation for the
// trace line of a step that is done and cannot be undone (a close, the
// throwing away of a bulletin) may instead cost that line, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/tracing_platform.h"
#include "run/run.h"
#include "stats/collect_calls.h"
#include "testing/failing_new.h"
#include "testing/fake_platform.h"
#include "testing/test_board.h"
#include "stats/stats_limits.h"

namespace quillmar {
namespace {

const char kOldBulletin[] = "the old bulletin\r\n";

// DESIRE=C:\BBS, node 1; a log of `callers` callers (60 are enough for the
// name index to grow; some thousands make the entries reach the large
// blocks) and half as many calls again; with `threads`, read on four
// threads in short stretches. The host's own allocations are never counted: it
// stands for the operating system. For each console write and each write to
// standard output it notes how many allocations the run had made before.
class Board : public FakePlatform {
 public:
  struct Event {
    long allocationsBefore;
    size_t console;  // console bytes after it
    size_t output;   // standard output bytes after it
  };
  std::vector<Event> events;

  // `excluded`: QUILLMAR_EXCLUDE_FILE names a file that leaves two callers out.
  // `threads`: four threads read the log.
  Board(bool toFile, bool excluded, bool threads, int callers) {
    tail = toFile ? "1 OUT.BBS" : "1";
    env = {"DESIRE=C:\\BBS", threads ? "QUILLMAR_THREADS=4" : "QUILLMAR_THREADS=1"};
    if (excluded) {
      env.push_back("QUILLMAR_EXCLUDE_FILE=C:\\BBS\\NOTOP.TXT");
      files["C:\\BBS\\NOTOP.TXT"].content = "Caller number 59\r\nCaller number 58\r\nNobody\r\n";
    }
    files["C:\\BBS\\config.1"].content = makeConfig("C:\\BBS\\DATA");
    std::string& log = files["C:\\BBS\\DATA\\Lastcall.Dat"].content;
    for (int i = 0; i < callers * 3 / 2; ++i)
      log += makeRecord("Caller number " + std::to_string(i % callers), "A town far away", i);
    if (toFile) files["OUT.BBS"].content = kOldBulletin;
  }

  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> all;
    for (const auto& [name, file] : files) all[name] = file.content;
    return all;
  }

  std::string commandTail() override {
    UncountedAllocations host;
    return FakePlatform::commandTail();
  }
  std::vector<std::string> environment() override {
    UncountedAllocations host;
    return FakePlatform::environment();
  }
  int openExisting(std::string_view name, Handle* handle) override {
    UncountedAllocations host;
    return FakePlatform::openExisting(name, handle);
  }
  int openReadOnly(std::string_view name, Handle* handle) override {
    UncountedAllocations host;
    return FakePlatform::openReadOnly(name, handle);
  }
  int read(Handle h, char* buffer, size_t size, size_t* got) override {
    UncountedAllocations host;
    return FakePlatform::read(h, buffer, size, got);
  }
  int readAt(Handle h, int64_t offset, char* buffer, size_t size, size_t* got) override {
    UncountedAllocations host;
    return FakePlatform::readAt(h, offset, buffer, size, got);
  }
  int position(Handle h, int64_t* offset) override {
    UncountedAllocations host;
    return FakePlatform::position(h, offset);
  }
  int fileSize(Handle h, int64_t* size) override {
    UncountedAllocations host;
    return FakePlatform::fileSize(h, size);
  }
  int createBulletin(std::string_view name, Handle* handle) override {
    UncountedAllocations host;
    return FakePlatform::createBulletin(name, handle);
  }
  int write(Handle h, const char* data, size_t size, size_t* wrote) override {
    long before = countedAllocations();
    UncountedAllocations host;
    int rc = FakePlatform::write(h, data, size, wrote);
    events.push_back({before, console.size(), standardOutput.size()});
    return rc;
  }
  int isDevice(Handle h, bool* device) override {
    UncountedAllocations host;
    return FakePlatform::isDevice(h, device);
  }
  int close(Handle h) override {
    UncountedAllocations host;
    return FakePlatform::close(h);
  }
  void abandonBulletins() override {
    UncountedAllocations host;
    FakePlatform::abandonBulletins();
  }
  void reportFailure(std::string_view line) override {
    UncountedAllocations host;
    FakePlatform::reportFailure(line);
  }
  void consoleWrite(std::string_view text) override {
    long before = countedAllocations();
    UncountedAllocations host;
    FakePlatform::consoleWrite(text);
    events.push_back({before, console.size(), standardOutput.size()});
  }
  // When the run named the read that ends it: the allocations it had made
  // before, and the console bytes.
  Event failedReadNamed{-1, 0, 0};
  int failedRead(Handle h, int number) override {
    failedReadNamed = {countedAllocations(), console.size(), standardOutput.size()};
    UncountedAllocations host;
    return FakePlatform::failedRead(h, number);
  }
};

// Runs `platform` with the allocator armed; disarmed again however it ends.
int runArmed(Platform& platform, long nth, bool persistent, const StatsLimits& limits) {
  struct Disarm {
    ~Disarm() { disarmAllocationFailure(); }
  } disarm;
  armAllocationFailure(nth, persistent);
  return runQuillmar(platform, limits);
}

std::string withoutLocation(const std::string& out) {
  static const std::regex location("at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
  return std::regex_replace(out, location, "at L.\r\n");
}

// Without the trace the run sees the host as it is; with it, the tracing
// layer of the real program, whose allocations count, stands between them.
struct Setup {
  bool toFile;
  bool traced;
  bool excluded;  // with an exclusion file
  bool threads;
  int callers = 60;
};

// Stretches of a few records, read a few records at a time, in rounds of a
// few names; gains and sorts on threads from a few entries.
const StatsLimits kShortStretches{.minStretchRecords = 8, .blockRecords = 7, .firstRoundShare = 8,
                                  .roundNames = 4, .parallelGainsIds = 4, .compactionEntries = 3,
                                  .parallelSortItems = 16};

int runArmed(Board& board, bool traced, long nth, bool persistent, bool threads) {
  TracingPlatform tracing(board, true);
  const StatsLimits limits = threads ? kShortStretches : StatsLimits();
  return traced ? runArmed(tracing, nth, persistent, limits)
                : runArmed(board, nth, persistent, limits);
}

// Whether `got` is `clean` with one whole "[trace] ..." line taken out.
bool missesOneTraceLine(const std::string& clean, const std::string& got) {
  for (size_t at = clean.find("[trace] "); at != std::string::npos;
       at = clean.find("[trace] ", at + 1)) {
    size_t end = clean.find("\r\n", at);
    if (end == std::string::npos) break;
    if (clean.substr(0, at) + clean.substr(end + 2) == got) return true;
  }
  return false;
}

// `shown` followed by the traces that `got` ends with of what a failed run
// closes or throws away on its way out (the configuration file it was
// reading, the bulletin it was writing), on lines of their own; the clean
// run has none of them at that point. Just `shown` when `got` has none.
std::string withEndTraces(const std::string& shown, const std::string& got) {
  static const std::regex endTraces(
      "(\\[trace\\] (close \"C:\\\\BBS\\\\(config\\.1|NOTOP\\.TXT)\"|abandon \"OUT\\.BBS\") "
      "[^\r\n]*\r\n)+");
  std::string start = shown;
  if (!start.empty() && start.back() != '\n') start += "\r\n";
  if (got.size() <= start.size() || got.compare(0, start.size(), start) != 0) return shown;
  std::string rest = got.substr(start.size());
  return std::regex_match(rest, endTraces) ? start + rest : shown;
}

class OutOfMemory : public ::testing::TestWithParam<Setup> {};

TEST_P(OutOfMemory, AtEachAllocationInTurn) {
  bool toFile = GetParam().toFile, traced = GetParam().traced, threads = GetParam().threads;
  bool excluded = GetParam().excluded;
  int callers = GetParam().callers;
  Board clean(toFile, excluded, threads, callers);
  ASSERT_EQ(runArmed(clean, traced, 0, false, threads), 0);
  long allocations = countedAllocations();
  // The entries' storage, the index and its growth, the log's buffer.
  ASSERT_GT(allocations, 20);
  RecordProperty("allocations", int(allocations));
  const auto initial = Board(toFile, excluded, threads, callers).contents();

  int traceLinesLeftOut = 0;
  for (bool persistent : {false, true}) {
    for (long k = 1; k <= allocations + 1; ++k) {
      SCOPED_TRACE((persistent ? "from allocation " : "allocation ") + std::to_string(k));
      Board board(toFile, excluded, threads, callers);
      int code = runArmed(board, traced, k, persistent, threads);
      if (k > allocations) {  // the run makes no such allocation
        EXPECT_EQ(code, 0);
        EXPECT_EQ(board.contents(), clean.contents());
        break;
      }
      if (traced && code == 0) {
        // A trace line that could not be made is left out, and nothing else.
        EXPECT_TRUE(missesOneTraceLine(clean.console, board.console)) << board.console;
        EXPECT_EQ(board.standardOutput, clean.standardOutput);
        EXPECT_EQ(board.contents(), clean.contents());
        ++traceLinesLeftOut;
        continue;
      }
      // What the clean run had shown before its k-th allocation.
      Board::Event shown{0, 0, 0};
      for (const Board::Event& e : clean.events)
        if (e.allocationsBefore < k) shown = e;
      EXPECT_EQ(code, 203);
      std::string console = clean.console.substr(0, shown.console);
      if (traced) console = withEndTraces(console, board.console);
      EXPECT_EQ(board.console, console);
      EXPECT_EQ(withoutLocation(board.standardOutput),
                clean.standardOutput.substr(0, shown.output) + "Runtime error 203 at L.\r\n");
      EXPECT_EQ(board.contents(), initial);
      EXPECT_EQ(board.handlersRestored, 1);
      // Nothing stays open but the log, which a run never closes.
      EXPECT_LE(board.openHandles(),
                size_t(std::count(board.opened.begin(), board.opened.end(),
                                  "C:\\BBS\\DATA\\Lastcall.Dat")));
      if (::testing::Test::HasFailure()) return;  // one run's story is enough
    }
  }
  RecordProperty("trace_lines_left_out", traceLinesLeftOut);
}

// A read of the log fails with 162, and the trace is on. Once the run has
// named the read, memory running out costs at most the read's trace line:
// the run ends with 162, never with 203. Memory that runs out before ends
// it with 203. The read is in the log's last stretch, so that on threads
// as on one the run allocates as much whatever the timing: no stretch lies
// beyond it to be read or not. Each run is still judged by what it did.
TEST(OutOfMemoryAfterAFailedRead, TheRunEndsWithTheReadsNumber) {
  for (bool threads : {false, true}) {
    SCOPED_TRACE(threads ? "four threads" : "one thread");
    auto failingBoard = [&] {
      auto board = std::make_unique<Board>(true, false, threads, 60);
      board->failReadAt("C:\\BBS\\DATA\\Lastcall.Dat", 170 * 88 + 5, 162);
      return board;
    };
    auto clean = failingBoard();
    ASSERT_EQ(runArmed(*clean, true, 0, false, threads), 162);
    const long allocations = countedAllocations();
    ASSERT_GE(clean->failedReadNamed.allocationsBefore, 0);
    const auto initial = failingBoard()->contents();
    // The read's trace line is all that the clean run shows after it named
    // the read: the bulletin is not created yet, and the log stays open.
    const std::string shown = clean->console.substr(0, clean->failedReadNamed.console);
    static const std::regex readTrace(
        "\r\n\\[trace\\] read \"C:\\\\BBS\\\\DATA\\\\Lastcall\\.Dat\" -> [^\r\n]* = 162\r\n");
    ASSERT_TRUE(std::regex_match(clean->console.substr(shown.size()), readTrace)) << clean->console;
    int linesLost = 0;
    for (bool persistent : {false, true}) {
      for (long k = 1; k <= allocations + 1; ++k) {
        SCOPED_TRACE((persistent ? "from allocation " : "allocation ") + std::to_string(k));
        auto board = failingBoard();
        int code = runArmed(*board, true, k, persistent, threads);
        const long named = board->failedReadNamed.allocationsBefore;
        EXPECT_EQ(board->contents(), initial);
        if (named < 0) {
          EXPECT_EQ(code, 203);
        } else {
          EXPECT_EQ(code, 162);
          EXPECT_EQ(withoutLocation(board->standardOutput), "Runtime error 162 at L.\r\n");
          // Only the trace line's own allocations come after the naming. (A
          // failure before it may have cost the trace of a close; the
          // OutOfMemory tests judge those.)
          if (named < k) {
            bool lost = k <= countedAllocations();
            EXPECT_EQ(board->console, lost ? shown : clean->console);
            linesLost += lost;
          }
        }
        if (::testing::Test::HasFailure()) return;
      }
    }
    EXPECT_GE(linesLost, 2);  // the guard was reached, once and for good
  }
}

INSTANTIATE_TEST_SUITE_P(Setups, OutOfMemory,
                         ::testing::Values(Setup{true, false, false, false},
                                           Setup{false, false, false, false},
                                           Setup{true, true, false, false},
                                           Setup{false, true, false, false},
                                           Setup{true, false, true, false},
                                           Setup{true, true, true, false},
                                           Setup{true, false, false, true},
                                           Setup{false, true, false, true},
                                           Setup{true, false, false, false, 4400}),
                         [](const auto& info) {
                           return std::string(info.param.toFile ? "file" : "standard_output") +
                                  (info.param.traced ? "_traced" : "") +
                                  (info.param.excluded ? "_excluded" : "") +
                                  (info.param.threads ? "_threads" : "") +
                                  (info.param.callers > 60 ? "_many_callers" : "");
                         });

}  // namespace
}  // namespace quillmar
