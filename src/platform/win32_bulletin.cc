#include "platform/win32_bulletin.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "platform/win32_errors.h"

namespace quillmar {
namespace {

constexpr int kMaxNameAttempts = 100;
// Other programs may go on reading and writing the board's files, as they
// could under DOS; delete sharing lets the board replace a file we hold.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int lastFailure() { return dosNumberForWin32(GetLastError()); }

// The directory part of `path` with its closing separator ("C:" for a name
// relative to a drive's current directory), or "" for a bare name.
std::string directoryOf(const std::string& path) {
  size_t end = path.find_last_of("\\/");
  if (end == std::string::npos && path.size() >= 2 && path[1] == ':') end = 1;
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

// A name no other run is likely to pick at the same moment: the process,
// the clock and a counter, mixed.
std::string temporaryName(const std::string& directory) {
  static uint64_t counter = 0;
  LARGE_INTEGER now = {};
  QueryPerformanceCounter(&now);
  uint64_t x = uint64_t(GetCurrentProcessId()) << 32 ^ uint64_t(now.QuadPart) ^
               GetTickCount64() << 20 ^ ++counter * 0x9E3779B97F4A7C15u;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9u;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBu;
  x ^= x >> 31;
  char name[16];
  std::snprintf(name, sizeof name, "QM%06X.TMP", unsigned(x & 0xFFFFFF));
  return directory + name;
}

// The name itself, emptied or created: the way for a file that cannot be
// replaced by another.
int openDirectly(const std::string& path, NativeHandle* file) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastFailure();
  *file = h;
  return 0;
}

}  // namespace

int Win32BulletinFiles::create(const std::string& path, NativeHandle* file) {
  // Opening the name for writing, as it stands, is the test that a create
  // would fail: a read-only file or a directory gives 5, a missing
  // directory 3. It changes nothing, and it tells what the name is.
  HANDLE probe = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return lastFailure();
  } else {
    // Devices and pipes are written as they are. A file with more than one
    // name is emptied in place, so that every name shows the new bulletin.
    BY_HANDLE_FILE_INFORMATION info;
    bool inPlace = GetFileType(probe) != FILE_TYPE_DISK ||
                   (GetFileInformationByHandle(probe, &info) &&
                    info.nNumberOfLinks > 1);
    if (inPlace) {
      if (GetFileType(probe) == FILE_TYPE_DISK && !SetEndOfFile(probe)) {
        int rc = lastFailure();
        CloseHandle(probe);
        return rc;
      }
      *file = probe;
      return 0;
    }
    CloseHandle(probe);
  }

  std::string directory = directoryOf(path);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string temporary = temporaryName(directory);
    HANDLE h = CreateFileA(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      // A directory that lets us write the file but not add a name to it:
      // the bulletin can only be rewritten in place.
      if (error == ERROR_ACCESS_DENIED) return openDirectly(path, file);
      return dosNumberForWin32(error);
    }
    open_[h] = Replacement{temporary, path, 0};
    *file = h;
    return 0;
  }
  return dosNumberForWin32(ERROR_FILE_EXISTS);
}

bool Win32BulletinFiles::replacing(NativeHandle file) const {
  return open_.count(file) != 0;
}

void Win32BulletinFiles::noteWrite(NativeHandle file, int rc, size_t size,
                                   size_t wrote) {
  auto it = open_.find(file);
  if (it == open_.end() || it->second.failure != 0) return;
  if (rc != 0)
    it->second.failure = rc;
  else if (wrote < size)
    it->second.failure = 101;
}

int Win32BulletinFiles::finish(NativeHandle file) {
  auto it = open_.find(file);
  if (it == open_.end()) return dosNumberForWin32(ERROR_INVALID_HANDLE);
  Replacement r = it->second;
  open_.erase(it);

  int rc = r.failure;
  if (rc == 0 && !FlushFileBuffers(file)) rc = lastFailure();
  if (!CloseHandle(file) && rc == 0) rc = lastFailure();
  // Write-through: the move is on the disk when it returns, as the text is.
  if (rc == 0 &&
      !MoveFileExA(r.temporary.c_str(), r.target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    rc = lastFailure();
  if (rc != 0) DeleteFileA(r.temporary.c_str());
  return rc;
}

void Win32BulletinFiles::abandonAll() {
  for (auto& [file, r] : open_) {
    CloseHandle(file);
    DeleteFileA(r.temporary.c_str());
  }
  open_.clear();
}

}  // namespace quillmar
