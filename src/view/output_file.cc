/*
 * Hands the writing to writeWholeFile() and turns the host's error code into an errno value, which
 * on POSIX is the code itself.
 */
#include "view/output_file.h"

#include <cerrno>

#include "platform/bulletin_files.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quillmar::view {
namespace {

// The errno value for the host's error code, for the message.
int errnoFor(int error) {
#ifdef _WIN32
  // Several Windows codes fold into one errno value, and a code not listed becomes EIO.
  switch (DWORD(error)) {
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
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    default:
      return EIO;
  }
#else
  return error;
#endif
}

}  // namespace

int writeOutputFile(const std::string& path, std::string_view content) {
  int hostError = 0;
  if (writeWholeFile(path, content, &hostError) == 0) return 0;
  // A failure without a host code must not return 0, which means success.
  return hostError != 0 ? errnoFor(hostError) : EIO;
}

}  // namespace quillmar::view
