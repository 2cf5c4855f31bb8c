#include "platform/posix_platform.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform/host_path.h"
#include "platform/posix_errors.h"

extern char** environ;

namespace quillmar {
namespace {

// Set by the SIGINT handler, which may run on any thread that does not block
// the signal, a worker of the statistics among them, while the run's thread
// looks at the mark. A lock-free atomic is the one kind of object that both
// a handler and another thread may touch.
std::atomic<bool> breakMark{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void onBreak(int) { breakMark.store(true); }

// Set by the SIGTERM and SIGHUP handler, as breakMark is, and only cleared
// by takeStop(): the bulletin's close looks at it without taking it.
std::atomic<bool> stopMark{false};

void onStop(int) { stopMark.store(true); }

bool stopPending() { return stopMark.load(); }

// The host's stops, and where installHandlers() keeps what they had.
constexpr int kStopSignals[] = {SIGTERM, SIGHUP};

// The console and the failure line are written as the file replacement
// writes its files: all of it unless the host refuses.
void writeAll(int file, std::string_view text) {
  size_t wrote;
  bulletin_host::writeAll(bulletin_host::realCalls(), file, text.data(), text.size(), &wrote);
}

}  // namespace

PosixPlatform::PosixPlatform(int argc, char** argv) : argc_(argc), argv_(argv) {}

std::string PosixPlatform::commandTail() {
  // The host hands over a vector; joined with single blanks it is the text
  // that the run splits again at every byte from 0 to 32.
  std::string tail;
  for (int i = 1; i < argc_; ++i) {
    if (i > 1) tail += ' ';
    tail += argv_[i];
  }
  return tail;
}

std::vector<TailSpan> PosixPlatform::hostArguments() {
  // Each argument where commandTail() joins it, one blank after the last.
  std::vector<TailSpan> spans;
  size_t at = 0;
  for (int i = 1; i < argc_; ++i) {
    size_t length = std::strlen(argv_[i]);
    spans.push_back(TailSpan{at, at + length});
    at += length + 1;
  }
  return spans;
}

std::vector<std::string> PosixPlatform::environment() {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

int PosixPlatform::openExisting(std::string_view name, Handle* handle) {
  // Read and write access, as the BBS's own files were opened, although
  // nothing is written: a file we may not write fails with 5.
  return openBoardFile(name, O_RDWR, handle);
}

int PosixPlatform::openBoardFile(std::string_view name, int flags, Handle* handle) {
  std::string path;
  if (int rc = hostPath(name, environment(), &path)) return rc;
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return dosNumber(errno, path);
  try {
    bulletins_.noteRead(fd, name);
  } catch (...) {  // out of memory: the run ends, and holds no handle
    ::close(fd);
    throw;
  }
  *handle = fd;
  return 0;
}

int PosixPlatform::openReadOnly(std::string_view name, Handle* handle) {
  Handle fd = -1;
  if (int rc = openBoardFile(name, O_RDONLY, &fd)) return rc;
  // Unlike a read-write open, a read-only one takes a directory; the board's
  // system refuses it, and so does this.
  struct stat st;
  int error = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
  if (error != 0) {
    ::close(fd);
    return dosNumber(error);
  }
  *handle = fd;
  return 0;
}

int PosixPlatform::read(Handle handle, char* buffer, size_t size, size_t* got) {
  // Read on until the count is complete or the file ends, so that a short
  // count always means the end of the data.
  *got = 0;
  while (*got < size) {
    ssize_t n = ::read(handle, buffer + *got, size - *got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return dosNumber(errno);
    }
    if (n == 0) break;
    *got += size_t(n);
  }
  return 0;
}

int PosixPlatform::readAt(Handle handle, int64_t offset, char* buffer, size_t size,
                          size_t* got) {
  // As read(): on until the count is complete or the file ends. pread
  // leaves the descriptor's position alone, so threads may share it.
  *got = 0;
  while (*got < size) {
    ssize_t n = ::pread(handle, buffer + *got, size - *got, off_t(offset + int64_t(*got)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return dosNumber(errno);
    }
    if (n == 0) break;
    *got += size_t(n);
  }
  return 0;
}

int PosixPlatform::position(Handle handle, int64_t* offset) {
  off_t pos = ::lseek(handle, 0, SEEK_CUR);
  if (pos < 0) return dosNumber(errno);
  *offset = pos;
  return 0;
}

int PosixPlatform::fileSize(Handle handle, int64_t* size) {
  struct stat st;
  if (::fstat(handle, &st) != 0) return dosNumber(errno);
  *size = st.st_size;
  return 0;
}

int PosixPlatform::createBulletin(std::string_view name, Handle* handle) {
  std::string path;
  if (int rc = hostPath(name, environment(), &path)) return rc;
  HostFile file = kNoFile;
  if (int rc = bulletins_.create(path, &file)) return rc;
  *handle = Handle(file);
  return 0;
}

int PosixPlatform::write(Handle handle, const char* data, size_t size,
                         size_t* wrote) {
  return dosNumber(bulletins_.write(handle, data, size, wrote));
}

int PosixPlatform::isDevice(Handle handle, bool* device) {
  struct stat st;
  if (::fstat(handle, &st) != 0) return dosNumber(errno);
  *device = S_ISCHR(st.st_mode);
  return 0;
}

int PosixPlatform::close(Handle handle) {
  if (bulletins_.replacing(handle)) return bulletins_.finish(handle, stopPending);
  if (::close(handle) != 0 && errno != EINTR) return dosNumber(errno);
  return 0;
}

void PosixPlatform::abandonBulletins() { bulletins_.abandonAll(); }

std::string PosixPlatform::boardFileAtBulletin() { return bulletins_.refusedAs(); }

void PosixPlatform::reportFailure(std::string_view line) {
  // The line comes after the handlers are restored. A closed pipe on
  // standard output (the very failure being reported, often) must not end
  // the process with SIGPIPE instead of the failure number.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previous);
  writeAll(STDOUT_FILENO, line);
  sigaction(SIGPIPE, &previous, nullptr);
}

void PosixPlatform::consoleWrite(std::string_view text) {
  writeAll(STDERR_FILENO, text);
}

bool PosixPlatform::takeBreak() { return breakMark.exchange(false); }

bool PosixPlatform::takeStop() { return stopMark.exchange(false); }

void PosixPlatform::discardPendingKeys() {
  if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
}

unsigned PosixPlatform::processorCount() {
  // The processors of the affinity mask (a container or taskset may allow
  // fewer than the machine has), not the machine's count.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int count = CPU_COUNT(&set);
  return count > 0 ? unsigned(count) : 1;
}

void PosixPlatform::installHandlers() {
  struct sigaction mark = {};
  mark.sa_handler = onBreak;
  sigemptyset(&mark.sa_mask);
  sigaction(SIGINT, &mark, &oldInt_);
  // A stop from the host (SIGTERM from systemd at its timeout or at
  // shutdown, SIGHUP when the terminal goes) is marked as well, so that the
  // run ends through its end steps and leaves the old bulletin, instead of
  // dying with its temporary file beside it. A stop that the process was
  // started ignoring (nohup) stays ignored.
  struct sigaction stop = mark;
  stop.sa_handler = onStop;
  for (size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], nullptr, &oldStop_[i]);
    if (oldStop_[i].sa_handler != SIG_IGN) sigaction(kStopSignals[i], &stop, nullptr);
  }
  // A closed pipe on standard output is a write failure with a number, not
  // a silent end of the process.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &oldPipe_);
  // Likewise a file-size limit: the write fails with EFBIG, which is 101.
  sigaction(SIGXFSZ, &ignore, &oldFileSize_);
  installed_ = true;
}

void PosixPlatform::restoreHandlers() {
  if (!installed_) return;
  sigaction(SIGINT, &oldInt_, nullptr);
  for (size_t i = 0; i < std::size(kStopSignals); ++i)
    sigaction(kStopSignals[i], &oldStop_[i], nullptr);
  sigaction(SIGPIPE, &oldPipe_, nullptr);
  sigaction(SIGXFSZ, &oldFileSize_, nullptr);
  installed_ = false;
}

}  // namespace quillmar
