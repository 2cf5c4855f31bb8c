#include "platform/win32_errors.h"

#include <windows.h>

namespace quillmar {

int dosNumberForWin32(unsigned long error) {
  // ERROR_WRITE_PROTECT (19) to ERROR_GEN_FAILURE (31) are the thirteen
  // device failures that DOS reported as critical errors 0 to 12, in the
  // same order.
  if (error >= ERROR_WRITE_PROTECT && error <= ERROR_GEN_FAILURE)
    return 150 + int(error - ERROR_WRITE_PROTECT);
  switch (error) {
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return 101;
    // A name Windows refuses as such never reaches a directory search; DOS
    // said "path not found" for it.
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
      return 3;
    case ERROR_ALREADY_EXISTS:
      return ERROR_FILE_EXISTS;  // 80
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_CANT_ACCESS_FILE:
    case ERROR_DELETE_PENDING:
    // ReplaceFile could not remove the old file (it is held open without
    // delete sharing); both files are as they were.
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
      return 5;
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT:
      return ERROR_NOT_ENOUGH_MEMORY;  // 8
    // A pipe whose reader has gone: a write fault, as on the other hosts.
    // Windows says 109 or 232, Wine 233.
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return 160;
    case ERROR_NO_MEDIA_IN_DRIVE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_MEDIA_CHANGED:
      return 152;  // drive not ready
    case ERROR_UNRECOGNIZED_MEDIA:
    case ERROR_UNRECOGNIZED_VOLUME:
      return 157;  // invalid media type
    case ERROR_FILE_CORRUPT:
    case ERROR_DISK_CORRUPT:
      return 154;  // data error
  }
  // Below 89 Windows keeps DOS's own numbers; above, the numbers would clash
  // with 100, 101, 150 to 162 and the rest, so they count as a general
  // failure, the number DOS gave to a failure it could not name.
  if (error <= 88) return int(error);
  return 162;
}

}  // namespace quillmar
