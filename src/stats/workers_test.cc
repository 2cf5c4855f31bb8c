// The worker threads: every task runs once and its exception comes back at
// its place, from a pool's first call as from its later ones; one pool
// serves many steps with the same threads, and the results are those of
// one thread; a call the pool cannot serve is refused.
#include "stats/workers.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "stats/radix_sort.h"
#include "stats/stats_limits.h"

namespace quillmar {
namespace {

// Runs a table of calls, each task counting its runs and every fifth one
// (from the third) throwing its number, and checks each call's outcome.
// With `freshPools` each call has a pool of its own, made current for it.
void expectEveryTaskOnceAndItsException(bool freshPools) {
  const std::pair<unsigned, size_t> calls[] = {
      {1, 0}, {1, 7}, {4, 0}, {4, 1}, {4, 3}, {2, 50}, {7, 1000}, {3, 9}, {7, 2}};
  for (auto [threads, tasks] : calls) {
    SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(tasks) + " tasks");
    std::unique_ptr<WorkerPool> fresh;
    std::optional<CurrentPool> current;
    if (freshPools) {
      fresh = std::make_unique<WorkerPool>();
      current.emplace(*fresh);
    }
    std::unique_ptr<std::atomic<int>[]> runs(new std::atomic<int>[tasks + 1]());
    std::vector<std::exception_ptr> ended = runTasks(threads, tasks, [&](size_t i) {
      ++runs[i];
      if (i % 5 == 2) throw int(i);
    });
    ASSERT_EQ(ended.size(), tasks);
    for (size_t i = 0; i < tasks; ++i) {
      EXPECT_EQ(runs[i], 1) << "task " << i;
      if (i % 5 != 2) {
        EXPECT_FALSE(ended[i]) << "task " << i;
        continue;
      }
      try {
        std::rethrow_exception(ended[i]);
      } catch (int number) {
        EXPECT_EQ(size_t(number), i);
      } catch (...) {
        ADD_FAILURE() << "task " << i << " ended otherwise";
      }
    }
  }
}

TEST(Workers, EveryTaskRunsOnceAndItsExceptionComesBackAtItsPlace) {
  {
    SCOPED_TRACE("a pool for each call");
    expectEveryTaskOnceAndItsException(true);
  }
  // One pool for the whole table: it grows from two threads to seven, and
  // steps for fewer threads leave the others waiting.
  WorkerPool pool;
  CurrentPool current(pool);
  SCOPED_TRACE("one pool");
  expectEveryTaskOnceAndItsException(false);
}

TEST(Workers, RunEachRethrowsTheFirstExceptionInTaskOrder) {
  WorkerPool pool;
  CurrentPool current(pool);
  std::atomic<int> runs{0};
  try {
    runEach(4, 100, [&](size_t i) {
      ++runs;
      if (i == 70 || i == 40 || i == 95) throw int(i);
    });
    ADD_FAILURE() << "nothing thrown";
  } catch (int number) {
    EXPECT_EQ(number, 40);
  }
  EXPECT_EQ(runs, 100);
}

TEST(Workers, ACallThePoolCannotServeIsRefusedBeforeItsTasks) {
  // No current pool on this thread.
  std::atomic<int> runs{0};
  EXPECT_THROW(runTasks(4, 10, [&](size_t) { ++runs; }), std::logic_error);
  EXPECT_THROW(runEach(4, 10, [&](size_t) { ++runs; }), std::logic_error);
  EXPECT_EQ(runs, 0);
  // One thread, or one task, needs no pool.
  runEach(1, 3, [&](size_t) { ++runs; });
  runEach(4, 1, [&](size_t) { ++runs; });
  EXPECT_EQ(runs, 4);

  // A call from a task, whether on the pool's thread or on one of its own,
  // runs none of its tasks: the task that made it ends with the refusal.
  WorkerPool pool;
  CurrentPool current(pool);
  std::atomic<int> inner{0}, outer{0};
  std::vector<std::exception_ptr> ended = runTasks(3, 6, [&](size_t) {
    ++outer;
    runEach(3, 20, [&](size_t) { ++inner; });
  });
  EXPECT_EQ(outer, 6);
  EXPECT_EQ(inner, 0);
  for (const std::exception_ptr& failure : ended) {
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), std::logic_error);
  }
  // The pool serves the next call as ever.
  runEach(3, 20, [&](size_t) { ++inner; });
  EXPECT_EQ(inner, 20);
}

// Threads other than the test's that have run a task, and those of them
// that have ended.
std::atomic<int> threadsMarked{0};
std::atomic<int> markedThreadsEnded{0};
struct ThreadMark {
  ThreadMark() { ++threadsMarked; }
  ~ThreadMark() { ++markedThreadsEnded; }
};
void markThisThread(std::thread::id testThread) {
  if (std::this_thread::get_id() == testThread) return;
  thread_local ThreadMark mark;
}

// Lets tasks 0 and 1 go on only once both have begun: two threads run them.
class Rendezvous {
 public:
  void meet() {
    ++arrived_;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (arrived_ < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_GE(arrived_, 2) << "no second thread came";
  }

 private:
  std::atomic<int> arrived_{0};
};

// Between steps the threads block once their spin has passed, and every
// step wakes them, however long the pause before it: each step here needs
// a second thread.
TEST(Workers, ThreadsBlockedBetweenStepsWakeForEachStep) {
  WorkerPool pool;
  CurrentPool current(pool);
  for (int step = 0; step < 40; ++step) {
    std::this_thread::sleep_for(std::chrono::microseconds(step % 2 == 0 ? 2000 : 10));
    Rendezvous both;
    std::atomic<int> ran{0};
    runEach(3, 8, [&](size_t i) {
      if (i < 2) both.meet();
      ++ran;
    });
    ASSERT_EQ(ran, 8) << "step " << step;
  }
}

// A retired pool's threads end, and every later call runs its tasks on the
// calling thread, in order.
TEST(Workers, ARetiredPoolRunsLaterCallsOnTheCallingThread) {
  WorkerPool pool;
  CurrentPool current(pool);
  Rendezvous both;
  runEach(3, 4, [&](size_t i) {
    if (i < 2) both.meet();
  });
  pool.retire();
  pool.retire();
  std::vector<size_t> order;
  bool elsewhere = false;
  const std::thread::id caller = std::this_thread::get_id();
  runEach(3, 50, [&](size_t i) {
    order.push_back(i);
    elsewhere |= std::this_thread::get_id() != caller;
  });
  EXPECT_FALSE(elsewhere);
  ASSERT_EQ(order.size(), 50u);
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], i);
}

TEST(Workers, OnePoolServesManyStepsWithTheSameThreads) {
  const std::thread::id testThread = std::this_thread::get_id();
  threadsMarked = 0;
  markedThreadsEnded = 0;
  // Keys with many equal digits, and their places, so that stability shows.
  std::vector<std::pair<uint64_t, uint32_t>> items(3 * StatsLimits().parallelSortItems);
  uint64_t x = 88172645463325252u;
  for (uint32_t i = 0; i < items.size(); ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    items[i] = {x % 5000 * 0x0101010101ull, i};
  }
  auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::vector<std::pair<uint64_t, uint32_t>> expected = items;
  std::stable_sort(expected.begin(), expected.end(), byKey);
  {
    WorkerPool pool;
    CurrentPool current(pool);
    Rendezvous both;
    runEach(4, 8, [&](size_t i) {
      markThisThread(testThread);
      if (i < 2) both.meet();
    });
    for (int round = 0; round < 3; ++round) {
      std::vector<std::pair<uint64_t, uint32_t>> sorted = items;
      // Eight digits, two steps each.
      radixSort(sorted, [](const auto& item) { return item.first; }, 0, 4,
                StatsLimits().parallelSortItems);
      ASSERT_EQ(sorted, expected) << "round " << round;
      runEach(4, 64, [&](size_t) { markThisThread(testThread); });
    }
    EXPECT_GE(threadsMarked, 1);
    EXPECT_LE(threadsMarked, 3);  // three besides the caller, whatever the steps
    EXPECT_EQ(markedThreadsEnded, 0);
  }
  EXPECT_EQ(markedThreadsEnded, threadsMarked.load());
}

// Few items are inserted, more counted digit by digit, on one thread or in
// parts: every way gives the order of a stable sort on the key's bits from
// the lowest one sorted on.
TEST(Workers, RadixSortGivesTheStableOrderAtEverySize) {
  WorkerPool pool;
  CurrentPool current(pool);
  for (size_t n : {2, 3, 255, 256, 1000}) {
    for (unsigned threads : {1u, 3u}) {
      for (size_t parallelItems : {size_t(2), size_t(1) << 20}) {
        for (int lowBit : {0, 8}) {
          SCOPED_TRACE(std::to_string(n) + " items, " + std::to_string(threads) + " threads, " +
                       std::to_string(parallelItems) + ", from bit " + std::to_string(lowBit));
          // Keys with many equal high digits and low bits that differ.
          std::vector<std::pair<uint64_t, uint32_t>> items(n);
          uint64_t x = 88172645463325252u + n;
          for (uint32_t i = 0; i < n; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            items[i] = {(x % 7) << 40 | (x >> 20) % 300, i};
          }
          std::vector<std::pair<uint64_t, uint32_t>> expected = items;
          std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
            return a.first >> lowBit < b.first >> lowBit;
          });
          radixSort(items, [](const auto& item) { return item.first; }, lowBit, threads,
                    parallelItems);
          ASSERT_EQ(items, expected);
        }
      }
    }
  }
}

TEST(Workers, APoolOfFewThreadsLeavesTheRestOfTheWorkToThoseItHas) {
  const std::thread::id testThread = std::this_thread::get_id();
  // None of its own: every task on the caller, in order.
  {
    WorkerPool pool(0);
    CurrentPool current(pool);
    std::vector<size_t> order;
    runEach(4, 20, [&](size_t i) {
      EXPECT_EQ(std::this_thread::get_id(), testThread);
      order.push_back(i);
    });
    std::vector<size_t> expected(20);
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
  }
  // One of its own, however many a call asks for.
  threadsMarked = 0;
  markedThreadsEnded = 0;
  {
    WorkerPool pool(1);
    CurrentPool current(pool);
    Rendezvous both;
    runEach(4, 8, [&](size_t i) {
      markThisThread(testThread);
      if (i < 2) both.meet();
    });
    runEach(7, 200, [&](size_t) { markThisThread(testThread); });
    EXPECT_EQ(threadsMarked, 1);
  }
  EXPECT_EQ(markedThreadsEnded, 1);
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The address space of the process now, in bytes.
size_t addressSpaceNow() {
  size_t pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%zu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  return pages * size_t(sysconf(_SC_PAGESIZE));
}

// Runs 1000 tasks on 64 threads in an address space with room for a few
// threads' stacks only, so that the host refuses the later threads; exits
// 0 when every task ran once and ended well.
[[noreturn]] void runWithThreadsRefused() {
  const rlim_t room = addressSpaceNow() + (size_t(40) << 20);
  const rlimit limit{room, room};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
  WorkerPool pool;
  CurrentPool current(pool);
  std::atomic<int> ran{0};
  bool clean = true;
  for (const std::exception_ptr& failure : runTasks(64, 1000, [&](size_t) { ++ran; }))
    clean = clean && failure == nullptr;
  std::exit(ran == 1000 && clean ? 0 : 1);
}

TEST(Workers, AHostThatRefusesThreadsLeavesTheWorkToThoseStarted) {
  EXPECT_EXIT(runWithThreadsRefused(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace quillmar
