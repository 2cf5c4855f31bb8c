/*
 * Runs programs as child processes for end-to-end tests and gathers their exit status, standard
 * output and standard error, called the console here. Both ways of running share one fork-and-exec
 * routine. runProgram sends the console to a file and blocks until the child ends, while
 * startProgram returns at once with the console on a pipe. That pipe is drained into consoleSoFar
 * by awaitConsole and finally by finishProgram, which also reaps the child and closes the pipe, so
 * it comes last. A traced child can be stopped at a system call in between.
 */
#include "testing/e2e_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillmar {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
bool fileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool runningAsRoot() { return geteuid() == 0; }

bool runsUnderWine() { return *kProgramEmulator != '\0'; }

// Under Wine "/tmp/a" becomes "Z:\tmp\a"; a relative path only has its slashes turned.
std::string programPath(const std::string& path) {
  if (!runsUnderWine()) return path;
  std::string windows = path.empty() || path[0] != '/' ? path : "Z:" + path;
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

namespace {

// Forks and execs `program` as `run` says, with its standard output into
// `outPath` (unless run.standardOutputFile or a pipe) and its standard error
// onto `errFd`. Returns the child's process id; with run.standardOutputPipe
// *outPipe receives the pipe's read end.
pid_t spawn(const ProgramRun& run, const std::string& program, const std::string& outPath,
            int errFd, int* outPipe = nullptr) {
  std::string binary = program.empty() ? kProgramUnderTest : program;
  std::vector<std::string> command{binary};
  // The child gets this list as its whole environment and inherits nothing, which is why the Wine
  // branch copies WINEPREFIX and HOME over by hand.
  std::vector<std::string> env = run.env;
  if (runsUnderWine()) {
    if (run.maxOpenFiles || run.maxFileSize)
      throw std::runtime_error("process limits do not reach the program under Wine");
    command.insert(command.begin(), kProgramEmulator);
    env.push_back("WINEDEBUG=-all");
    for (const char* name : {"WINEPREFIX", "HOME"})
      if (const char* value = std::getenv(name)) env.push_back(name + std::string("=") + value);
  }
  command.insert(command.end(), run.args.begin(), run.args.end());

  bool piped = run.standardOutputClosedPipe || run.standardOutputPipe;
  if (run.standardOutputPipe && outPipe == nullptr)
    throw std::runtime_error("a pipe on standard output is read by runProgram only");
  int pipeFds[2] = {-1, -1};
  if (piped && pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  // The reader goes before the child exists: closed only after the fork, a
  // parent that the machine's load holds up could still hold it open when
  // the program writes.
  if (run.standardOutputClosedPipe) close(pipeFds[0]);

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  // The exit code tells which step failed in the child: 120 opening its files, 121 chdir, 123
  // ptrace, 122 execve. _exit keeps the child from flushing stdio buffers copied from the parent.
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    const std::string& outFile =
        run.standardOutputFile.empty() ? outPath : run.standardOutputFile;
    // Without O_TRUNC, an output file that already has content keeps it and the program's output
    // is added after it.
    int out = piped ? pipeFds[1]
                  : open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0 || errFd < 0) _exit(120);
    dup2(in, 0);
    dup2(out, 1);
    dup2(errFd, 2);
    for (int fd = 3; fd < 256; ++fd) close(fd);
    if (!run.directory.empty() && chdir(run.directory.c_str()) != 0) _exit(121);
    if (run.maxFileSize) {
      struct rlimit limit = {run.maxFileSize, run.maxFileSize};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (run.maxOpenFiles) {
      struct rlimit limit = {run.maxOpenFiles, run.maxOpenFiles};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Being traced makes a successful execve stop the child with SIGTRAP; it stays there until
    // holdAtSystemCall or releaseProgram lets it go on.
    if (run.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(123);
    execve(argv[0], argv.data(), envp.data());
    _exit(122);
  }
  if (run.standardOutputClosedPipe) close(pipeFds[1]);
  if (run.standardOutputPipe) {
    // The parent's copy of the write end must go, or its reads would never see the end of the
    // output.
    close(pipeFds[1]);
    *outPipe = pipeFds[0];
  }
  return child;
}

void collect(int status, ProgramResult& result) {
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

ProgramResult runProgram(const ProgramRun& run, const std::string& program) {
  TempDir capture;
  std::string outPath = capture.at("out"), errPath = capture.at("err");
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int outPipe = -1;
  pid_t child = spawn(run, program, outPath, err, &outPipe);
  close(err);
  ProgramResult result;
  if (outPipe >= 0) {  // read before the wait, so that a full pipe cannot stop the program
    char buffer[4096];
    ssize_t n;
    while ((n = read(outPipe, buffer, sizeof buffer)) != 0) {
      if (n > 0) result.out.append(buffer, size_t(n));
      else if (errno != EINTR) break;
    }
    close(outPipe);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  collect(status, result);
  // With a pipe the output has been gathered already, and with standardOutputFile it is left in
  // the caller's file.
  if (run.standardOutputFile.empty() && outPipe < 0) result.out = readFile(outPath);
  result.console = readFile(errPath);
  return result;
}

StartedProgram startProgram(const ProgramRun& run, const std::string& program) {
  StartedProgram started;
  started.capture = std::make_shared<TempDir>();
  started.outputToFile = !run.standardOutputFile.empty();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  started.pid = spawn(run, program, started.capture->at("out"), fds[1]);
  // With only the child's side holding the write end, the console reads as ended once that side
  // has closed it.
  close(fds[1]);
  started.console = fds[0];
  started.traced = run.traced;
  return started;
}

namespace {

// kMore also covers an interrupted wait, so it does not promise new text; kEnded also covers a
// failed poll or read.
enum class Console { kMore, kEnded, kTimeUp };

// Reads what the console has, waiting at most `timeoutMs` for it.
Console readConsole(StartedProgram& started, int timeoutMs) {
  struct pollfd p = {started.console, POLLIN, 0};
  int ready = poll(&p, 1, timeoutMs);
  if (ready < 0 && errno == EINTR) return Console::kMore;
  if (ready == 0) return Console::kTimeUp;
  if (ready < 0) return Console::kEnded;
  char buffer[4096];
  ssize_t n = read(started.console, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return Console::kMore;
  if (n <= 0) return Console::kEnded;
  started.consoleSoFar.append(buffer, size_t(n));
  return Console::kMore;
}

int64_t nowMs() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

// Searches all the text read so far, so words split between two reads are found, and text that
// came earlier matches at once. False means either that time ran out or that the console ended.
bool awaitConsole(StartedProgram& started, const std::string& text, int timeoutMs) {
  int64_t deadline = nowMs() + timeoutMs;
  while (started.consoleSoFar.find(text) == std::string::npos) {
    int64_t left = deadline - nowMs();
    if (left <= 0 || readConsole(started, int(left)) != Console::kMore) return false;
  }
  return true;
}

// On true the program stands at the entry of one of `numbers`, with the call not yet carried out,
// until it is released. Each call first waits for a new stop, so a program already held must not
// be held again.
bool holdAtSystemCall(StartedProgram& started, const std::vector<long>& numbers,
                      int timeoutMs) {
  if (!started.traced) return false;
  int64_t deadline = nowMs() + timeoutMs;
  // The first stop is the one after execve; from there on, every stop
  // with SIGTRAP | 0x80 is the entry to or the exit from a system call, and
  // any other one a signal for the program, which it is given on.
  bool first = true;
  int signal = 0;
  for (;;) {
    int status = 0;
    if (waitpid(started.pid, &status, 0) < 0) {
      if (errno == EINTR) continue;
      started.traced = false;
      return false;
    }
    if (!WIFSTOPPED(status)) {  // it ended
      // This waitpid has reaped the child, so its status is kept for finishProgram, which cannot
      // wait for it a second time.
      started.endStatus = status;
      started.traced = false;
      return false;
    }
    if (first) {
      first = false;
      // TRACESYSGOOD sets the 0x80 bit that tells system call stops from a real SIGTRAP; EXITKILL
      // ends the child if the test process dies.
      ptrace(PTRACE_SETOPTIONS, started.pid, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    } else if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      struct __ptrace_syscall_info info = {};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, started.pid, sizeof info, &info) > 0 &&
          info.op == PTRACE_SYSCALL_INFO_ENTRY &&
          std::find(numbers.begin(), numbers.end(), long(info.entry.nr)) != numbers.end())
        return true;
    } else {
      signal = WSTOPSIG(status);
    }
    if (nowMs() > deadline) {
      kill(started.pid, SIGKILL);
      releaseProgram(started);
      return false;
    }
    ptrace(PTRACE_SYSCALL, started.pid, nullptr, signal);
    // Cleared so that a signal is delivered once and not again at every later stop.
    signal = 0;
  }
}

// Detaching lets a stopped program run on. Does nothing for an untraced one, so finishProgram can
// call it unconditionally.
void releaseProgram(StartedProgram& started) {
  if (!started.traced) return;
  ptrace(PTRACE_DETACH, started.pid, nullptr, 0);
  started.traced = false;
}

// Releases the program first, since a held one could never end, then drains the console before
// waiting, so that a full pipe cannot block it. When time runs out the child is killed, and the
// result carries SIGKILL with the text read until then.
ProgramResult finishProgram(StartedProgram& started, int timeoutMs) {
  releaseProgram(started);
  int64_t deadline = nowMs() + timeoutMs;
  Console state = Console::kMore;
  while (state == Console::kMore) {
    int64_t left = deadline - nowMs();
    state = left > 0 ? readConsole(started, int(left)) : Console::kTimeUp;
  }
  if (state == Console::kTimeUp) kill(started.pid, SIGKILL);
  // A status of -1 means the child has not been reaped yet; any other value came from
  // holdAtSystemCall and skips the wait.
  int status = started.endStatus;
  while (status == -1 && waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(started.console);
  ProgramResult result;
  collect(status, result);
  if (!started.outputToFile) result.out = readFile(started.capture->at("out"));
  result.console = started.consoleSoFar;
  return result;
}

}  // namespace quillmar
