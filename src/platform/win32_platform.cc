#include "platform/win32_platform.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/host_path.h"
#include "platform/win32_errors.h"

namespace quillmar {
namespace {

// Handles 0 to 4 are the standard ones, as under DOS; files opened by the
// run are numbered from here.
constexpr Handle kFirstFileHandle = 5;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Set by the control handler, which Windows runs on a thread of its own.
// The stop mark is only cleared by takeStop(): the bulletin's close looks
// at it without taking it.
std::atomic<bool> breakMark{false};
std::atomic<bool> stopMark{false};
// Set while the handler holds the control thread back for a stop.
std::atomic<bool> stopHeld{false};

bool stopPending() { return stopMark.load(); }

BOOL WINAPI onControl(DWORD event) {
  if (!markControlEvent(event)) return FALSE;
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
    return TRUE;  // handled: the process goes on to the next console write
  // Windows ends the process as soon as the handler returns from a close,
  // logoff or shutdown event, and after a few seconds in any case. Until
  // then the run goes on to its end steps, which remove the new bulletin's
  // temporary file, and its exit ends the process and this wait with it.
  stopHeld = true;
  Sleep(INFINITE);
  return TRUE;
}

int lastFailure() { return dosNumberForWin32(GetLastError()); }

// Whether a read that failed with `error` met the end of the data: the end
// of a file, or the writing end of a pipe closed.
bool endOfData(DWORD error) { return error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE; }

// Reads up to `size` bytes at byte `offset` of `h` (a pipe or device reads
// on where it stands), on until the count is complete or the data ends.
// Each request carries its offset and an event of its own, so that it works
// on a synchronous handle and on an overlapped one, where several threads
// may read at once.
int readFileAt(HANDLE h, int64_t offset, char* buffer, size_t size, size_t* got) {
  *got = 0;
  while (*got < size) {
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) return lastFailure();
    DWORD chunk = DWORD(std::min<size_t>(size - *got, 1u << 30));
    uint64_t at = uint64_t(offset) + *got;
    OVERLAPPED where = {};
    where.Offset = DWORD(at & 0xFFFFFFFFu);
    where.OffsetHigh = DWORD(at >> 32);
    where.hEvent = done;
    DWORD n = 0, error = 0;
    if (!ReadFile(h, buffer + *got, chunk, nullptr, &where) &&
        GetLastError() != ERROR_IO_PENDING)
      error = GetLastError();
    else if (!GetOverlappedResult(h, &where, &n, TRUE))
      error = GetLastError();
    CloseHandle(done);
    if (error != 0) {
      if (endOfData(error)) break;
      return dosNumberForWin32(error);
    }
    if (n == 0) break;
    *got += n;
  }
  return 0;
}

// Writes all of `size` bytes unless Windows refuses, as the file
// replacement writes its files; returns the failure number of the refusal
// or 0, with the count stored in *wrote.
int writeAll(HANDLE h, const char* data, size_t size, size_t* wrote) {
  return dosNumberForWin32(DWORD(bulletin_host::writeAll(
      bulletin_host::realCalls(), reinterpret_cast<HostFile>(h), data, size, wrote)));
}

bool isConsole(HANDLE h) {
  DWORD mode;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

}  // namespace

bool markControlEvent(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      breakMark = true;
      return true;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      stopMark = true;
      return true;
    default:
      return false;
  }
}

std::string commandTailOf(std::string_view commandLine) {
  size_t end = 0;
  if (!commandLine.empty() && commandLine[0] == '"') {
    end = commandLine.find('"', 1);
    end = end == std::string_view::npos ? commandLine.size() : end + 1;
  } else {
    while (end < commandLine.size() && commandLine[end] != ' ' &&
           commandLine[end] != '\t')
      ++end;
  }
  return std::string(commandLine.substr(end));
}

std::vector<TailSpan> argumentSpansOf(std::string_view tail) {
  std::vector<TailSpan> spans;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
    if (i == tail.size()) break;
    size_t start = i;
    bool quoted = false;
    size_t backslashes = 0;
    for (; i < tail.size(); ++i) {
      char c = tail[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '"' && backslashes % 2 == 0) quoted = !quoted;
      backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    spans.push_back(TailSpan{start, i});
  }
  return spans;
}

std::vector<TailSpan> Win32Platform::hostArguments() {
  // The arguments a program of the C runtime would have been given.
  return argumentSpansOf(commandTail());
}

std::string Win32Platform::commandTail() {
  // The raw line, not the C runtime's argv: the run splits it itself, and
  // quotes are ordinary bytes to it.
  return commandTailOf(GetCommandLineA());
}

std::vector<std::string> Win32Platform::environment() {
  std::vector<std::string> entries;
  char* block = GetEnvironmentStringsA();
  if (block == nullptr) return entries;
  for (const char* e = block; *e != '\0'; e += entries.back().size() + 1)
    entries.emplace_back(e);
  FreeEnvironmentStringsA(block);
  return entries;
}

NativeHandle Win32Platform::native(Handle handle) const {
  if (handle == kStandardOutput) return GetStdHandle(STD_OUTPUT_HANDLE);
  auto it = files_.find(handle);
  return it == files_.end() ? nullptr : it->second.native;
}

Handle Win32Platform::adopt(NativeHandle file, bool overlapped) {
  Handle handle = kFirstFileHandle;
  while (files_.count(handle) != 0) ++handle;
  files_[handle] = OpenFile{file, overlapped, 0};
  return handle;
}

int Win32Platform::openExisting(std::string_view name, Handle* handle) {
  // Read and write access, as the board's own files were opened, although
  // nothing is written: a read-only file fails with 5.
  return openBoardFile(name, GENERIC_READ | GENERIC_WRITE, handle);
}

int Win32Platform::openBoardFile(std::string_view name, unsigned long access,
                                 Handle* handle) {
  std::string path;
  if (int rc = hostPath(name, environment(), &path)) return rc;
  // Overlapped, so that the threads' reads of the log at their offsets run
  // side by side: Windows makes the reads on a synchronous handle wait for
  // each other.
  HANDLE h = CreateFileA(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastFailure();
  try {
    bulletins_.noteRead(HostFile(h), name);
    *handle = adopt(h, true);
  } catch (...) {  // out of memory: the run ends, and holds no handle
    CloseHandle(h);
    throw;
  }
  return 0;
}

int Win32Platform::openReadOnly(std::string_view name, Handle* handle) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory fails with access denied.
  return openBoardFile(name, GENERIC_READ, handle);
}

int Win32Platform::read(Handle handle, char* buffer, size_t size, size_t* got) {
  // Read on until the count is complete or the file ends, so that a short
  // count always means the end of the data.
  *got = 0;
  auto it = files_.find(handle);
  if (it != files_.end() && it->second.overlapped) {
    int rc = readFileAt(it->second.native, it->second.position, buffer, size, got);
    it->second.position += int64_t(*got);
    return rc;
  }
  HANDLE h = native(handle);
  if (h == nullptr) return dosNumberForWin32(ERROR_INVALID_HANDLE);
  while (*got < size) {
    DWORD n = 0;
    DWORD chunk = DWORD(std::min<size_t>(size - *got, 1u << 30));
    if (!ReadFile(h, buffer + *got, chunk, &n, nullptr)) {
      if (endOfData(GetLastError())) break;
      return lastFailure();
    }
    if (n == 0) break;
    *got += n;
  }
  return 0;
}

int Win32Platform::readAt(Handle handle, int64_t offset, char* buffer, size_t size,
                          size_t* got) {
  // As read(), at `offset`; the position read() goes on from stays where it
  // is.
  *got = 0;
  HANDLE h = native(handle);
  if (h == nullptr) return dosNumberForWin32(ERROR_INVALID_HANDLE);
  return readFileAt(h, offset, buffer, size, got);
}

int Win32Platform::position(Handle handle, int64_t* offset) {
  auto it = files_.find(handle);
  if (it != files_.end() && it->second.overlapped) {
    *offset = it->second.position;
    return 0;
  }
  HANDLE h = native(handle);
  LARGE_INTEGER zero = {}, at = {};
  if (h == nullptr) return dosNumberForWin32(ERROR_INVALID_HANDLE);
  if (!SetFilePointerEx(h, zero, &at, FILE_CURRENT)) return lastFailure();
  *offset = at.QuadPart;
  return 0;
}

int Win32Platform::fileSize(Handle handle, int64_t* size) {
  HANDLE h = native(handle);
  LARGE_INTEGER bytes = {};
  if (h == nullptr) return dosNumberForWin32(ERROR_INVALID_HANDLE);
  if (!GetFileSizeEx(h, &bytes)) return lastFailure();
  *size = bytes.QuadPart;
  return 0;
}

int Win32Platform::createBulletin(std::string_view name, Handle* handle) {
  std::string path;
  if (int rc = hostPath(name, environment(), &path)) return rc;
  HostFile file = kNoFile;
  if (int rc = bulletins_.create(path, &file)) return rc;
  *handle = adopt(NativeHandle(file), false);
  return 0;
}

int Win32Platform::write(Handle handle, const char* data, size_t size,
                         size_t* wrote) {
  HANDLE h = native(handle);
  *wrote = 0;
  if (h == nullptr) return dosNumberForWin32(ERROR_INVALID_HANDLE);
  return dosNumberForWin32(DWORD(bulletins_.write(HostFile(h), data, size, wrote)));
}

int Win32Platform::isDevice(Handle handle, bool* device) {
  HANDLE h = native(handle);
  if (h == nullptr) return dosNumberForWin32(ERROR_INVALID_HANDLE);
  DWORD type = GetFileType(h);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR)
    return lastFailure();
  *device = type == FILE_TYPE_CHAR;
  return 0;
}

int Win32Platform::close(Handle handle) {
  auto it = files_.find(handle);
  // The standard handles stay open: closing them is no step of the run.
  if (it == files_.end())
    return handle < kFirstFileHandle ? 0 : dosNumberForWin32(ERROR_INVALID_HANDLE);
  HANDLE h = it->second.native;
  files_.erase(it);
  if (bulletins_.replacing(HostFile(h))) return bulletins_.finish(HostFile(h), stopPending);
  if (!CloseHandle(h)) return lastFailure();
  return 0;
}

void Win32Platform::abandonBulletins() {
  // The files behind the abandoned handles are gone; forget the numbers.
  for (auto it = files_.begin(); it != files_.end();) {
    if (bulletins_.replacing(HostFile(it->second.native)))
      it = files_.erase(it);
    else
      ++it;
  }
  bulletins_.abandonAll();
}

std::string Win32Platform::boardFileAtBulletin() { return bulletins_.refusedAs(); }

void Win32Platform::reportFailure(std::string_view line) {
  size_t wrote;
  writeAll(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), line.size(), &wrote);
}

void Win32Platform::consoleWrite(std::string_view text) {
  // A console shows the bytes in its own code page, as the screen of the
  // DOS machine did; anything else (a file, a pipe) receives them as bytes.
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (!isConsole(h)) {
    size_t wrote;
    writeAll(h, text.data(), text.size(), &wrote);
    return;
  }
  while (!text.empty()) {
    DWORD n = 0;
    DWORD chunk = DWORD(std::min<size_t>(text.size(), 1u << 14));
    if (!WriteConsoleA(h, text.data(), chunk, &n, nullptr) || n == 0) return;
    text.remove_prefix(n);
  }
}

bool Win32Platform::takeBreak() { return breakMark.exchange(false); }

bool Win32Platform::takeStop() { return stopMark.exchange(false); }

void Win32Platform::discardPendingKeys() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (isConsole(in)) FlushConsoleInputBuffer(in);
}

unsigned Win32Platform::processorCount() {
  // The processors of the affinity mask, not the machine's count.
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  unsigned count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count > 0 ? count : 1;
}

void Win32Platform::installHandlers() {
  SetConsoleCtrlHandler(onControl, TRUE);
  // The failing step gets its number at once instead of Windows asking the
  // user to retry a drive that is not ready, as the DOS system's own
  // critical-error handler did.
  oldErrorMode_ = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  installed_ = true;
}

void Win32Platform::restoreHandlers() {
  if (!installed_) return;
  // Windows may keep the handler list locked while a handler runs: the one
  // held for a stop stays in place, as the process ends now anyway.
  if (!stopHeld) SetConsoleCtrlHandler(onControl, FALSE);
  SetErrorMode(oldErrorMode_);
  installed_ = false;
}

}  // namespace quillmar
