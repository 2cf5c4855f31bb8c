// The Windows calls through which a replaced file is made, written,
// flushed, reserved, marked and put in place (bulletin_host.h). The product
// hands in realCalls(), the system's own functions; a test hands in
// functions that fail the k-th call of a kind and pass the rest on.
#ifndef QUILLMAR_PLATFORM_WIN32_HOST_CALLS_H_
#define QUILLMAR_PLATFORM_WIN32_HOST_CALLS_H_

#include <windows.h>

namespace quillmar {

struct HostCalls {
  decltype(&CreateFileA) createFile;  // the temporary
  decltype(&WriteFile) writeFile;
  decltype(&FlushFileBuffers) flushFileBuffers;
  // A file's disposition, allocation, end and name.
  decltype(&SetFileInformationByHandle) setFileInformation;
  decltype(&ReplaceFileA) replaceFile;
  decltype(&MoveFileExA) moveFile;
};

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_WIN32_HOST_CALLS_H_
