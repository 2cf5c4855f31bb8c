#include "stats/workers.h"

#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "failure/fatal.h"

namespace quillmar {
namespace {

// Joins every thread it holds when it goes, so that no thread outlives the
// call, even one left by an exception on the way.
struct JoinAll {
  std::vector<std::thread> threads;
  ~JoinAll() {
    for (std::thread& thread : threads) thread.join();
  }
};

}  // namespace

std::vector<std::exception_ptr> runTasks(unsigned threads, size_t tasks,
                                         const std::function<void(size_t)>& task) {
  std::vector<std::exception_ptr> ended(tasks);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < tasks;) {
      try {
        task(i);
      } catch (...) {
        ended[i] = std::current_exception();
      }
    }
  };
  bool outOfMemory = false;
  {
    JoinAll started;
    started.threads.reserve(threads > 1 ? threads - 1 : 0);
    for (unsigned t = 1; t < threads && t < tasks; ++t) {
      try {
        started.threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // the host gives no more threads: fewer do the work
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
        next = tasks;  // no more tasks are begun
        break;
      }
    }
    if (!outOfMemory) work();
  }
  if (outOfMemory) fatalIoFailure(203);
  return ended;
}

void runEach(unsigned threads, size_t tasks, const std::function<void(size_t)>& task) {
  if (threads <= 1 || tasks <= 1) {
    for (size_t i = 0; i < tasks; ++i) task(i);
    return;
  }
  for (const std::exception_ptr& failure : runTasks(threads, tasks, task))
    if (failure) std::rethrow_exception(failure);
}

}  // namespace quillmar
