#include "platform/win32_put_in_place.h"

#include <windows.h>

namespace quillmar {

// Wine's ReplaceFile fails on relative names with ERROR_DIRECTORY, and a
// rename by handle takes nothing else.
std::string fullPath(const std::string& path) {
  DWORD size = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::string full(size, '\0');
  DWORD length = GetFullPathNameA(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  return full;
}

unsigned long putInPlace(const HostCalls& calls, const std::string& temporary,
                         const std::string& target, bool replacing) {
  if (replacing) {
    if (calls.replaceFile(fullPath(target).c_str(), fullPath(temporary).c_str(), nullptr,
                          REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
      return 0;
    // The old file was removed meanwhile, or ReplaceFile took it away but
    // could not put the new one under its name (without a backup name it
    // says so with these two errors): the name is free for a move.
    DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
        error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
      return error;
  }
  // Write-through: the move is on the disk when it returns, as the text is.
  if (!calls.moveFile(temporary.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return GetLastError();
  return 0;
}

}  // namespace quillmar
