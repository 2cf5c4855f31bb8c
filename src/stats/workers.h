// Running a number of independent tasks on several threads. The run has one
// thread of its own; the statistics borrow more only inside such a call,
// and every one has ended when it returns, however its tasks ended.
#ifndef QUILLMAR_STATS_WORKERS_H_
#define QUILLMAR_STATS_WORKERS_H_

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

namespace quillmar {

// Runs task(i) once for every i from 0 to tasks - 1 on up to `threads`
// threads, the calling one among them; tasks are taken in order by
// whichever thread is free. Returns when every task has ended, with the
// exception each task ended with at its place (null where it ended
// normally). A thread the host refuses to start leaves its share to the
// others; running out of memory while starting one ends the run with 203,
// once the threads already started have ended.
std::vector<std::exception_ptr> runTasks(unsigned threads, size_t tasks,
                                         const std::function<void(size_t)>& task);

// runTasks(), then the first exception of a task, in task order, rethrown;
// one thread and no threads started when `threads` is 1 or there is one
// task.
void runEach(unsigned threads, size_t tasks, const std::function<void(size_t)>& task);

}  // namespace quillmar

#endif  // QUILLMAR_STATS_WORKERS_H_
