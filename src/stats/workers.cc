#include "stats/workers.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "failure/fatal.h"

namespace quillmar {
namespace {

// The step word: the number of threads taking part besides the caller in
// its low bits (at most 511), the stop mark above them, and a serial number
// above that, so that every published step differs from the last.
constexpr uint64_t kSharersMask = (uint64_t(1) << 9) - 1;
constexpr uint64_t kStop = uint64_t(1) << 9;
constexpr int kSerialShift = 10;

uint64_t nextStep(uint64_t step, uint64_t low) {
  return ((step >> kSerialShift) + 1) << kSerialShift | low;
}

// How long a waiting thread spins before it blocks. The steps of one stage
// follow each other within microseconds (a radix sort's two steps per digit,
// with a few prefix sums between): a blocked thread would take longer to
// wake than the gap. Between stages the gap is longer, and a thread that has
// spun this long gives its processor back.
constexpr std::chrono::microseconds kSpin{50};

// Tells the processor that this is a spin, which frees its pipeline for a
// sibling thread of the same core.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Spins until ready() holds (true) or kSpin has passed (false).
template <typename Ready>
bool spinUntil(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned n = 1;; ++n) {
    if (ready()) return true;
    relax();
    // The clock costs more than a look at the word: it is read now and then.
    if (n % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
  }
}

// The pool runTasks() uses on this thread. Only the thread that made it
// current has one: the pool's own threads have none.
thread_local WorkerPool* currentPool = nullptr;

}  // namespace

WorkerPool::~WorkerPool() {
  retire();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::retire() {
  if (retired_) return;
  retired_ = true;
  if (!threads_.empty()) publish(nextStep(step_.load(std::memory_order_relaxed), kStop));
}

void WorkerPool::publish(uint64_t step) {
  // Sequentially consistent, as the sleeper's side in awaitStep(): either
  // this sees a sleeper counted, or that sleeper's look sees the step.
  step_.store(step);
  if (sleepers_.load() == 0) return;
  // A sleeper looks at the step holding its own lock until it waits: once
  // the lock is free, it has seen the step or waits for the call.
  for (const std::unique_ptr<Sleep>& sleep : sleeps_) {
    { std::lock_guard<std::mutex> hold(sleep->lock); }
    sleep->woken.notify_one();
  }
}

std::vector<std::exception_ptr> WorkerPool::run(unsigned threads, size_t tasks,
                                                const std::function<void(size_t)>& task) {
  // The step's state is in use until every thread taking part has done.
  if (inStep_) throw std::logic_error("tasks started from a task");
  std::vector<std::exception_ptr> ended(tasks);
  runStep(threads, tasks, task, ended.data());
  return ended;
}

std::exception_ptr WorkerPool::runToFirstFailure(unsigned threads, size_t tasks,
                                                 const std::function<void(size_t)>& task) {
  if (inStep_) throw std::logic_error("tasks started from a task");
  firstFailed_ = tasks;
  runStep(threads, tasks, task, nullptr);
  return std::exchange(firstFailure_, nullptr);
}

void WorkerPool::runStep(unsigned threads, size_t tasks, const std::function<void(size_t)>& task,
                         std::exception_ptr* ended) {
  size_t sharers = std::min<size_t>({threads, tasks, kSharersMask + 1});
  sharers = sharers > 0 && !retired_ ? sharers - 1 : 0;
  if (sharers > 0) grow(sharers);
  sharers = std::min(sharers, threads_.size());

  task_ = &task;
  tasks_ = tasks;
  ended_ = ended;
  next_.store(0, std::memory_order_relaxed);
  sharing_.store(sharers, std::memory_order_relaxed);
  inStep_ = true;
  if (sharers > 0) publish(nextStep(step_.load(std::memory_order_relaxed), sharers));
  work();  // catches what each task throws: nothing leaves it
  if (sharers > 0) awaitShares();
  inStep_ = false;
}

void WorkerPool::grow(size_t want) {
  want = std::min(want, mostThreads_);
  if (threads_.size() >= want || refused_) return;
  bool outOfMemory = false;
  try {
    threads_.reserve(want);
    // A new thread waits for the step after the present one.
    const uint64_t seen = step_.load(std::memory_order_relaxed);
    sleeps_.reserve(want);
    while (threads_.size() < want) {
      size_t index = threads_.size();
      if (sleeps_.size() == index) sleeps_.push_back(std::make_unique<Sleep>());
      Sleep* sleep = sleeps_[index].get();
      threads_.emplace_back([this, index, sleep, seen] { serve(index, *sleep, seen); });
    }
  } catch (const std::system_error&) {
    refused_ = true;  // the host gives no more threads: fewer do the work
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  // No task has begun; the threads already started wait, and end with the
  // pool.
  if (outOfMemory) fatalIoFailure(203);
}

void WorkerPool::serve(size_t index, Sleep& sleep, uint64_t seen) {
  for (;;) {
    seen = awaitStep(sleep, seen);
    if (seen & kStop) return;
    if (index >= (seen & kSharersMask)) continue;  // a step for fewer threads
    work();
    if (sharing_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // The last one done: the pool is not gone before this thread is
      // joined, so the lock is still there.
      std::lock_guard<std::mutex> hold(lock_);
      if (callerBlocked_) sharesDone_.notify_one();
    }
  }
}

uint64_t WorkerPool::awaitStep(Sleep& sleep, uint64_t seen) {
  uint64_t step = seen;
  auto published = [&] { return (step = step_.load(std::memory_order_acquire)) != seen; };
  if (spinUntil(published)) return step;
  // Counted before the step is looked at again (publish()).
  sleepers_.fetch_add(1);
  {
    std::unique_lock<std::mutex> hold(sleep.lock);
    sleep.woken.wait(hold, [&] { return (step = step_.load()) != seen; });
  }
  sleepers_.fetch_sub(1);
  return step;
}

void WorkerPool::work() {
  for (size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < tasks_;) {
    try {
      (*task_)(i);
    } catch (...) {
      if (ended_ != nullptr) {
        ended_[i] = std::current_exception();
        continue;
      }
      std::lock_guard<std::mutex> hold(lock_);
      if (i < firstFailed_) {
        firstFailed_ = i;
        firstFailure_ = std::current_exception();
      }
    }
  }
}

void WorkerPool::awaitShares() {
  auto done = [&] { return sharing_.load(std::memory_order_acquire) == 0; };
  if (spinUntil(done)) return;
  std::unique_lock<std::mutex> hold(lock_);
  callerBlocked_ = true;
  sharesDone_.wait(hold, done);
  callerBlocked_ = false;
}

CurrentPool::CurrentPool(WorkerPool& pool) : saved_(currentPool) { currentPool = &pool; }

CurrentPool::~CurrentPool() { currentPool = saved_; }

bool poolIsCurrent() { return currentPool != nullptr; }

namespace {

// The pool that runs tasks on this thread; with none, the call is refused
// before any task begins.
WorkerPool& poolForTasks() {
  if (currentPool == nullptr) throw std::logic_error("tasks started with no current pool");
  return *currentPool;
}

}  // namespace

std::vector<std::exception_ptr> runTasks(unsigned threads, size_t tasks,
                                         const std::function<void(size_t)>& task) {
  return poolForTasks().run(threads, tasks, task);
}

void runEach(unsigned threads, size_t tasks, const std::function<void(size_t)>& task) {
  if (threads <= 1 || tasks <= 1) {
    for (size_t i = 0; i < tasks; ++i) task(i);
    return;
  }
  if (std::exception_ptr failure = poolForTasks().runToFirstFailure(threads, tasks, task))
    std::rethrow_exception(failure);
}

}  // namespace quillmar
