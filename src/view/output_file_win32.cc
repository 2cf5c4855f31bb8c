// The Windows form of writeOutputFile(): the same promise as on POSIX, a
// failure leaves the previous file, with the Windows calls for each step.
#include "view/output_file.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/win32_put_in_place.h"

namespace quillmar::view {
namespace {

constexpr int kMaxNameAttempts = 100;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The errno value closest to what Windows reported, for the message.
int errnoFor(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

// Call this right after the step that failed, since a later Windows call may overwrite the
// thread's error code.
int lastError() { return errnoFor(GetLastError()); }

// The separator stays on, so a name can be appended as it is: "C:\out\a.html" gives "C:\out\" and
// "C:a.html" gives "C:". A bare name gives the empty text, which means the current directory.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\:");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// WriteFile() takes a 32-bit length, so long content goes out in pieces of at most 0x40000000
// bytes. The view moves on by what was really written, so a short write continues where it
// stopped.
int writeAll(HANDLE file, std::string_view content) {
  while (!content.empty()) {
    DWORD chunk = content.size() > 0x40000000 ? 0x40000000 : DWORD(content.size());
    DWORD wrote = 0;
    if (!WriteFile(file, content.data(), chunk, &wrote, nullptr)) return lastError();
    // Without this, a write that succeeds with 0 bytes would repeat forever.
    if (wrote == 0) return EIO;
    content.remove_prefix(wrote);
  }
  return 0;
}

// The plain way, for devices and names that cannot be replaced.
int writeDirectly(const std::string& path, std::string_view content) {
  // CREATE_ALWAYS empties an existing file at once, so a failure after this point can lose the old
  // text.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lastError();
  int error = writeAll(file, content);
  if (!CloseHandle(file) && error == 0) error = lastError();
  return error;
}

// CREATE_NEW refuses a name that exists, so no other file is opened by chance. Only such a clash
// draws another name; any other error goes back at once, with its code left for GetLastError().
HANDLE createTemporary(const std::string& directory, std::string* name) {
  std::random_device random;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    char base[16];
    std::snprintf(base, sizeof base, ".qv%06x.tmp", static_cast<unsigned>(random() & 0xFFFFFF));
    *name = directory + base;
    HANDLE file = CreateFileA(name->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

int writeOutputFile(const std::string& path, std::string_view content) {
  if (path.empty() || path.back() == '/' || path.back() == '\\') {
    return writeDirectly(path, content);
  }
  // Opening the name for writing, as it stands, fails now where writing it
  // would (a read-only file, a directory), and tells what the name is.
  HANDLE probe = CreateFileA(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  bool exists = probe != INVALID_HANDLE_VALUE;
  if (!exists) {
    DWORD error = GetLastError();
    // Only a missing file counts as a free name; a missing directory gives ERROR_PATH_NOT_FOUND
    // and ends here as ENOENT.
    if (error != ERROR_FILE_NOT_FOUND) return errnoFor(error);
  } else {
    bool disk = GetFileType(probe) == FILE_TYPE_DISK;
    BY_HANDLE_FILE_INFORMATION info = {};
    // Replacing a file with several hard links would part this name from the others, so it is
    // rewritten in place.
    bool linked = GetFileInformationByHandle(probe, &info) && info.nNumberOfLinks > 1;
    CloseHandle(probe);
    if (!disk || linked) return writeDirectly(path, content);
  }

  std::string temporary;
  HANDLE file = createTemporary(directoryOf(path), &temporary);
  if (file == INVALID_HANDLE_VALUE) {
    // The directory refuses a new file, but the probe has just opened the old one for writing, so
    // it can still be rewritten. A new name has no such way out.
    if (exists && GetLastError() == ERROR_ACCESS_DENIED) return writeDirectly(path, content);
    return lastError();
  }
  int error = writeAll(file, content);
  // The data is flushed before the file takes over the name. The close must also come first,
  // because the handle was opened without sharing and would block a rename or a deletion.
  if (error == 0 && !FlushFileBuffers(file)) error = lastError();
  if (!CloseHandle(file) && error == 0) error = lastError();
  if (error == 0) {
    if (unsigned long failed = putInPlace(temporary, path, exists)) error = errnoFor(failed);
  }
  if (error != 0) DeleteFileA(temporary.c_str());
  return error;
}

}  // namespace quillmar::view
