// Running a number of independent tasks on several threads. The run has one
// thread of its own; the statistics borrow more only inside such a call,
// and every task has ended when it returns, however its tasks ended. The
// threads themselves come from the run's pool, which is current on the
// run's thread: started by the first call that needs them, reused by every
// later one, and joined when the pool goes.
#ifndef QUILLMAR_STATS_WORKERS_H_
#define QUILLMAR_STATS_WORKERS_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmar {

// Threads kept for a series of runTasks() calls, made from one thread at a
// time. Making one starts no thread and allocates nothing; a call starts
// threads only as far as it uses more than were started before. Between
// calls the threads wait, blocked once a short spin has passed.
class WorkerPool {
 public:
  // A pool of at most `mostThreads` threads of its own; a pool of none
  // runs every task on the calling thread, in order, as when the host
  // starts no thread at all.
  explicit WorkerPool(size_t mostThreads = SIZE_MAX) : mostThreads_(mostThreads) {}
  // Stops every thread the pool started and waits until each has ended.
  ~WorkerPool();
  // Tells every thread the pool started to end, without waiting for it;
  // the calls after it run their tasks on the calling thread alone.
  void retire();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // runTasks() with this pool's threads, the calling one among them.
  std::vector<std::exception_ptr> run(unsigned threads, size_t tasks,
                                      const std::function<void(size_t)>& task);
  // The same, keeping only the first exception in task order, returned
  // (null when every task ended normally): no list of the tasks' outcomes
  // is made.
  std::exception_ptr runToFirstFailure(unsigned threads, size_t tasks,
                                       const std::function<void(size_t)>& task);

 private:
  struct Sleep;
  // Runs the step; each task's exception goes to `ended` at its place, or
  // with no `ended`, the first in task order to firstFailure_.
  void runStep(unsigned threads, size_t tasks, const std::function<void(size_t)>& task,
               std::exception_ptr* ended);
  // Makes `step` the step and wakes the threads asleep.
  void publish(uint64_t step);
  // Starts threads until `want` wait, or the host gives no more.
  void grow(size_t want);
  // What a started thread does until the pool stops it.
  void serve(size_t index, Sleep& sleep, uint64_t seen);
  // Waits until the step differs from `seen`, and returns it.
  uint64_t awaitStep(Sleep& sleep, uint64_t seen);
  // Takes tasks of the current step until none is left.
  void work();
  // Waits until every thread that takes part in the step has done.
  void awaitShares();

  std::vector<std::thread> threads_;
  size_t mostThreads_;
  bool refused_ = false;  // the host started no more threads
  bool retired_ = false;  // retire() was called
  bool inStep_ = false;   // a call is being served: a call from a task is refused
  // The step: a serial number above, the threads (besides the caller) that
  // take part in it in the low bits, and kStop once the pool stops.
  std::atomic<uint64_t> step_{0};
  // The step's work, set before the step is published and left alone until
  // every thread taking part has done.
  const std::function<void(size_t)>* task_ = nullptr;
  size_t tasks_ = 0;
  std::exception_ptr* ended_ = nullptr;
  size_t firstFailed_ = 0;  // the task of firstFailure_, under lock_
  std::exception_ptr firstFailure_;
  std::atomic<size_t> next_{0};
  std::atomic<size_t> sharing_{0};  // taking part and not done yet
  // Where a thread that found no step in its spin sleeps: a lock and a
  // condition of its own, so that the sleepers of a step wake side by
  // side, where with one lock each would wake only once the one before it
  // had let go of it.
  struct Sleep {
    std::mutex lock;
    std::condition_variable woken;
  };
  std::vector<std::unique_ptr<Sleep>> sleeps_;  // one a thread, in order
  std::atomic<unsigned> sleepers_{0};           // threads asleep or about to be
  // For the caller's blocking wait and the first failure.
  std::mutex lock_;
  std::condition_variable sharesDone_;
  bool callerBlocked_ = false;
};

// Makes `pool` the one that runTasks() on this thread uses while it lives.
class CurrentPool {
 public:
  explicit CurrentPool(WorkerPool& pool);
  ~CurrentPool();
  CurrentPool(const CurrentPool&) = delete;
  CurrentPool& operator=(const CurrentPool&) = delete;

 private:
  WorkerPool* saved_;
};

// Whether a pool is current on this thread.
bool poolIsCurrent();

// Runs task(i) once for every i from 0 to tasks - 1 on up to `threads`
// threads, the calling one among them; tasks are taken in order by
// whichever thread is free. Returns when every task has ended, with the
// exception each task ended with at its place (null where it ended
// normally). A thread the host refuses to start leaves its share to the
// others; running out of memory while starting one ends the run with 203
// before any task is begun. The threads are the current pool's: a call on
// a thread with no current pool, or from a task, is a fault of the program
// and throws std::logic_error before any task is begun.
std::vector<std::exception_ptr> runTasks(unsigned threads, size_t tasks,
                                         const std::function<void(size_t)>& task);

// runTasks(), then the first exception of a task, in task order, rethrown;
// on the calling thread alone, with no pool needed, when `threads` is 1 or
// there is one task.
void runEach(unsigned threads, size_t tasks, const std::function<void(size_t)>& task);

}  // namespace quillmar

#endif  // QUILLMAR_STATS_WORKERS_H_
