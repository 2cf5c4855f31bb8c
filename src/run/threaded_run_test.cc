// Whole runs with the log read on four threads in short stretches, against
// the same runs on one thread: the exit code, the console, standard output
// (the failure line and its location included) and every file of the board
// must be the same, whatever ends the run; and no thread of a run outlives
// it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/tracing_platform.h"
#include "run/run.h"
#include "stats/collect_calls.h"
#include "testing/fake_platform.h"
#include "testing/test_board.h"
#include "stats/stats_limits.h"
#include "stats/workers.h"

namespace quillmar {
namespace {

const char kLog[] = "C:\\BBS\\DATA\\Lastcall.Dat";

// Stretches of 5 records or more, read 3 records at a time, in rounds of
// few new names; gains and sorts on threads from a few entries.
const StatsLimits kShortStretches{.minStretchRecords = 5, .blockRecords = 3, .firstRoundShare = 8,
                                  .roundNames = 2, .parallelGainsIds = 2, .compactionEntries = 3,
                                  .parallelSortItems = 4};

// A board whose log `change` may rewrite just before the read of it that
// comes `changeAtRead`-th.
class Board : public FakePlatform {
 public:
  Board(const std::string& log, unsigned threads) {
    tail = "1 OUT.BBS";
    env = {"DESIRE=C:\\BBS", "QUILLMAR_THREADS=" + std::to_string(threads)};
    files["C:\\BBS\\config.1"].content = makeConfig("C:\\BBS\\DATA");
    files[kLog].content = log;
    files["OUT.BBS"].content = "the old bulletin\r\n";
  }
  std::function<void(std::string&)> change;
  int changeAtRead = 1;

  int readAt(Handle h, int64_t offset, char* buffer, size_t size, size_t* got) override {
    // The change waits until no read is under way, and no read sees the log
    // half changed: one plain lock for both, since the reads copy only a
    // few records each.
    std::lock_guard<std::mutex> hold(changeLock_);
    if (change && ++reads_ == changeAtRead) std::exchange(change, nullptr)(files[kLog].content);
    return FakePlatform::readAt(h, offset, buffer, size, got);
  }

 private:
  std::mutex changeLock_;
  int reads_ = 0;
};

struct Outcome {
  int code;
  std::string console, output;
  std::map<std::string, std::string> files;
};

std::string describe(const Outcome& o) {
  std::string text = "exit " + std::to_string(o.code) + "\nconsole:\n" + o.console +
                     "\noutput:\n" + o.output;
  for (const auto& [name, content] : o.files)
    if (name != kLog && name.find("config") == std::string::npos)
      text += "\n" + name + ":\n" + content;
  return text;
}

Outcome run(Board& board, const StatsLimits& limits = kShortStretches) {
  int code = runQuillmar(board, limits);
  Outcome outcome{code, board.console, board.standardOutput, {}};
  for (const auto& [name, file] : board.files) outcome.files[name] = file.content;
  return outcome;
}

// 40 records of 13 callers; names first seen late, an over-long name, and
// seconds that wrap around.
std::string boardLog() {
  std::string log;
  const std::string thirty(30, 'w');
  for (int i = 0; i < 40; ++i) {
    std::string name = "Caller " + std::to_string(i * 7 % (i < 20 ? 6 : 13));
    if (i % 11 == 4) name = thirty;
    int32_t seconds = i % 9 == 0 ? 2147483000 : 60 + i % 4;
    log += makeRecord(name, "Town " + std::to_string(i), seconds, "10:00:" + std::to_string(i),
                      i % 11 == 4 && i > 20 ? 31 : -1);
  }
  return log;
}

// The run on four threads and on one, set up alike by `setUp`.
void expectAsOneThread(const std::string& log, const std::function<void(Board&)>& setUp) {
  Board threaded(log, 4), single(log, 1);
  setUp(threaded);
  setUp(single);
  EXPECT_EQ(describe(run(threaded)), describe(run(single)));
}

TEST(ThreadedRun, CleanRunsAsOnOneThread) {
  const std::string log = boardLog();
  for (size_t records : {0, 1, 5, 9, 10, 11, 19, 40}) {
    for (size_t stray : {0, 1, 169}) {
      SCOPED_TRACE(std::to_string(records) + " records and " + std::to_string(stray) + " bytes");
      expectAsOneThread(log.substr(0, records * 170 + stray), [](Board&) {});
    }
  }
}

TEST(ThreadedRun, AFailedReadAtAnyOffsetEndsAsOnOneThread) {
  const std::string log = boardLog();
  for (int64_t offset = 0; offset < int64_t(log.size()); offset += 85) {
    for (int number : {154, 162}) {
      SCOPED_TRACE("offset " + std::to_string(offset) + " fails with " + std::to_string(number));
      expectAsOneThread(log, [&](Board& b) { b.failReadAt(kLog, offset, number); });
    }
  }
}

TEST(ThreadedRun, OfTwoFailedReadsTheLowerOffsetEndsTheRun) {
  const std::string log = boardLog();
  for (auto [low, high] : {std::pair{170 * 3, 170 * 35}, {170 * 12, 170 * 13}, {0, 170 * 39}}) {
    SCOPED_TRACE(std::to_string(low) + " and " + std::to_string(high));
    Board threaded(log, 4);
    threaded.failReadAt(kLog, low, 154);
    threaded.failReadAt(kLog, high, 161);
    EXPECT_EQ(runQuillmar(threaded, kShortStretches), 154);
  }
}

// A board whose read at `low` waits (a while at most) until the read at
// `high` has been made, so that both fail on the threads.
class HighFailsFirst : public Board {
 public:
  HighFailsFirst(const std::string& log, int64_t low, int64_t high)
      : Board(log, 4), low_(low), high_(high) {}
  int readAt(Handle h, int64_t offset, char* buffer, size_t size, size_t* got) override {
    auto covers = [&](int64_t at) { return offset <= at && at < offset + int64_t(size); };
    if (covers(low_)) {
      std::unique_lock<std::mutex> hold(lock_);
      highRead_.wait_for(hold, std::chrono::seconds(2), [&] { return highDone_; });
    }
    int rc = Board::readAt(h, offset, buffer, size, got);
    if (covers(high_)) {
      std::lock_guard<std::mutex> hold(lock_);
      highDone_ = true;
      highRead_.notify_all();
    }
    return rc;
  }

 private:
  int64_t low_, high_;
  std::mutex lock_;
  std::condition_variable highRead_;
  bool highDone_ = false;
};

TEST(ThreadedRun, TheTraceShowsOnlyTheReadThatEndsTheRun) {
  // Both reads fail on four threads, the later one first; the one-thread
  // run meets only the earlier, and the trace must show just that one.
  const std::string log = boardLog();
  for (auto [low, high] : {std::pair{170 * 3, 170 * 35}, {0, 170 * 39}, {170 * 12, 170 * 25}}) {
    SCOPED_TRACE(std::to_string(low) + " and " + std::to_string(high));
    HighFailsFirst threaded(log, low, high);
    Board single(log, 1);
    for (Board* board : {static_cast<Board*>(&threaded), &single}) {
      board->failReadAt(kLog, low, 154);
      board->failReadAt(kLog, high, 161);
    }
    TracingPlatform tracedThreads(threaded, true), tracedSingle(single, true);
    // One round, so that both reads are made side by side.
    StatsLimits oneRound = kShortStretches;
    oneRound.firstRoundShare = 64;
    oneRound.roundNames = 1000;
    EXPECT_EQ(runQuillmar(tracedThreads, oneRound), 154);
    EXPECT_EQ(runQuillmar(tracedSingle, oneRound), 154);
    EXPECT_EQ(threaded.console, single.console);
    EXPECT_EQ(threaded.standardOutput, single.standardOutput);
    EXPECT_NE(single.console.find("[trace] read "), std::string::npos) << single.console;
  }
}

TEST(ThreadedRun, ALogThatChangesWhileItIsReadIsReadAsOnOneThread) {
  const std::string log = boardLog();
  const std::string more = makeRecord("Late caller", "Far", 7000) + makeRecord("Caller 1", "", 1);
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
  } cases[] = {
      {"grows", [&](std::string& l) { l += more; }},
      {"grows by part of a record", [&](std::string& l) { l += more.substr(0, 200); }},
      {"shrinks to whole records", [](std::string& l) { l.resize(170 * 17); }},
      {"shrinks into a record", [](std::string& l) { l.resize(170 * 17 + 30); }},
      {"shrinks to nothing", [](std::string& l) { l.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectAsOneThread(log, [&](Board& b) { b.change = c.change; });
  }
}

// A log cut back while it is read, at the start of the n-th read: the run
// ends as the one-thread run on the log of its first m records does, for
// an m the records read before the cut allow (from the cut on, when it is
// at a record's start); or, when the cut is inside a record, with 100 as
// there. On four threads the cut falls at every stretch's and block's
// edge; on one thread at every read of a log of three blocks.
TEST(ThreadedRun, ALogCutBackWhileItIsReadEndsAsOnOneThread) {
  struct Setting {
    unsigned threads;
    std::string log;
    std::vector<size_t> cuts;  // in records
    int reads;
  };
  std::vector<Setting> settings;
  {
    Setting threaded{4, boardLog(), {}, 8};
    for (size_t cut = 0; cut <= 40; ++cut) threaded.cuts.push_back(cut);
    settings.push_back(threaded);
    const size_t block = kShortStretches.blockRecords;
    std::string longLog;
    for (size_t i = 0; i < 2 * block + 2; ++i)
      longLog += makeRecord("Caller " + std::to_string(i % 97), "Town", int32_t(i));
    settings.push_back({1, longLog, {0, 1, block - 1, block, block + 1, 2 * block, 2 * block + 2}, 3});
  }
  for (const Setting& setting : settings) {
    const size_t records = setting.log.size() / 170;
    std::map<size_t, std::string> cleanUpTo;  // the one-thread run on the first m records
    auto clean = [&](size_t m) -> const std::string& {
      auto found = cleanUpTo.find(m);
      if (found != cleanUpTo.end()) return found->second;
      Board single(setting.log.substr(0, m * 170), 1);
      return cleanUpTo[m] = describe(run(single));
    };
    for (size_t cut : setting.cuts) {
      for (size_t into : {0, 30}) {
        if (cut == records && into != 0) continue;
        Board single(setting.log.substr(0, cut * 170 + into), 1);
        const std::string cutFirst = describe(run(single));
        for (int read = 1; read <= setting.reads; ++read) {
          SCOPED_TRACE(std::to_string(setting.threads) + " threads, cut to " +
                       std::to_string(cut) + " records and " + std::to_string(into) +
                       " bytes at read " + std::to_string(read));
          Board board(setting.log, setting.threads);
          board.change = [&](std::string& l) { l.resize(cut * 170 + into); };
          board.changeAtRead = read;
          const std::string got = describe(run(board));
          if (read == 1) {
            EXPECT_EQ(got, cutFirst);
            continue;
          }
          bool allowed = into != 0 && got == cutFirst;
          for (size_t m = cut + (into != 0); m <= records && !allowed; ++m)
            allowed = got == clean(m);
          EXPECT_TRUE(allowed) << got;
          if (into == 0) {
            EXPECT_EQ(got.substr(0, 7), "exit 0\n");
          }
          if (setting.threads == 1) {
            // One thread reads block by block: the cut ends the log where
            // it is, or at the read that meets it.
            size_t before = std::min(records, size_t(read - 1) * kShortStretches.blockRecords);
            EXPECT_EQ(got, cut >= before ? cutFirst : clean(before));
          }
        }
      }
    }
  }
}

#ifdef __linux__
// The threads of this process now that have not begun to exit. A thread
// that has been joined may stay listed a moment longer: the kernel wakes
// the joining thread from within the exit, before it drops the task. By
// then the task is marked as exiting (PF_EXITING in the flags of its stat
// line); it runs none of the program's code any more, and is not counted.
size_t threadsNow() {
  constexpr unsigned long kExiting = 0x4;
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;  // gone since it was listed
    // After the name in parentheses: state, ppid, pgrp, session, tty,
    // tpgid, flags.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string skipped;
    unsigned long flags = 0;
    for (int i = 0; i < 6; ++i) fields >> skipped;
    if (!(fields >> flags)) ADD_FAILURE() << "unreadable stat line: " << stat;
    if ((flags & kExiting) == 0) ++count;
  }
  return count;
}

// The threads of this process once those that have ended are gone, or
// after two seconds. A thread that a join has seen end may stay listed a
// moment longer, while the host finishes its exit; a thread left running
// (a pool's waits for its next step) stays.
size_t threadsSettleAt(size_t expected) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  size_t now = threadsNow();
  while (now != expected && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    now = threadsNow();
  }
  return now;
}

// A board that notes the most threads the process had at a read of the
// log, and whose read covering `throwAt` throws what no host step throws.
class ThreadCounting : public Board {
 public:
  explicit ThreadCounting(const std::string& log) : Board(log, 4) {}
  int64_t throwAt = -1;
  size_t most = 0;

  int readAt(Handle h, int64_t offset, char* buffer, size_t size, size_t* got) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      most = std::max(most, threadsNow());
    }
    if (offset <= throwAt && throwAt < offset + int64_t(size)) throw std::logic_error("unexpected");
    return Board::readAt(h, offset, buffer, size, got);
  }

 private:
  std::mutex lock_;
};

TEST(ThreadedRun, NoThreadOfARunOutlivesIt) {
  const std::string log = boardLog();
  // A runtime may start a thread of its own with the first thread of the
  // process (ThreadSanitizer does): it is counted before.
  std::thread([] {}).join();
  const size_t before = threadsNow();
  struct Case {
    const char* what;
    int code;
    std::function<void(ThreadCounting&)> setUp;
  } cases[] = {
      {"a clean run", 0, [](ThreadCounting&) {}},
      {"a failed read", 154, [](ThreadCounting& b) { b.failReadAt(kLog, 170 * 30, 154); }},
      {"a break after the reading", 255, [](ThreadCounting& b) { b.breakBeforeWrite = 7; }},
      {"an unexpected exception", 217, [](ThreadCounting& b) { b.throwAt = 170 * 30; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int run = 0; run < 3; ++run) {
      ThreadCounting board(log);
      c.setUp(board);
      EXPECT_EQ(runQuillmar(board, kShortStretches), c.code);
      EXPECT_GT(board.most, before);  // the log was read on threads of the run
      EXPECT_EQ(threadsSettleAt(before), before);
    }
  }
}

TEST(ThreadedRun, RunsOnAPoolOfTheCallersShareItsThreads) {
  const std::string log = boardLog();
  std::thread([] {}).join();
  const size_t before = threadsNow();
  {
    WorkerPool pool;
    CurrentPool current(pool);
    ThreadCounting first(log);
    EXPECT_EQ(runQuillmar(first, kShortStretches), 0);
    const size_t started = threadsNow();  // the pool's, still waiting
    EXPECT_GT(started, before);
    ThreadCounting second(log);
    EXPECT_EQ(runQuillmar(second, kShortStretches), 0);
    EXPECT_EQ(second.most, started);  // the second run started none
    EXPECT_EQ(second.console, first.console);
    EXPECT_NE(first.files["OUT.BBS"].content, "the old bulletin\r\n");
    EXPECT_EQ(second.files["OUT.BBS"].content, first.files["OUT.BBS"].content);
  }
  EXPECT_EQ(threadsSettleAt(before), before);  // joined with the pool
}
#endif

}  // namespace
}  // namespace quillmar
