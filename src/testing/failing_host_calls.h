// Host calls for the file replacement (platform/posix_host_calls.h,
// platform/win32_host_calls.h) that fail the k-th call of one kind with a
// chosen error and make every other call as the product does. POSIX in
// failing_posix_calls.cc, Windows in failing_win32_calls.cc.
#ifndef QUILLMAR_TESTING_FAILING_HOST_CALLS_H_
#define QUILLMAR_TESTING_FAILING_HOST_CALLS_H_

#ifdef _WIN32
#include "platform/win32_host_calls.h"
#else
#include "platform/posix_host_calls.h"
#endif

namespace quillmar {

enum class HostCall {
#ifdef _WIN32
  kCreateFile, kWriteFile, kFlushFileBuffers, kSetFileInformation, kReplaceFile, kMoveFile,
#else
  kOpen, kWrite, kPwrite, kFsync, kFallocate, kFtruncate, kFchown, kFchmod,
  kListAttributes, kGetAttribute, kSetAttribute, kRemoveAttribute, kLinkat, kRename,
#endif
  kKinds
};
constexpr int kHostCallKinds = int(HostCall::kKinds);
const char* nameOf(HostCall kind);

// The `failAt`-th call of `kind` (counted from 1) fails with `error` (an
// errno, or a Windows error code); 0 fails none. `calls` counts the calls of each kind made.
struct CallFaults {
  HostCall kind = HostCall::kKinds;
  int failAt = 0;
  int error = 0;
  int calls[kHostCallKinds] = {};
  bool reached() const { return failAt != 0 && calls[int(kind)] >= failAt; }
};

// The calls that follow `plan`. Function pointers carry no state of their
// own, so one plan holds at a time: the last one handed in, which must
// outlive their use.
const HostCalls& failingCalls(CallFaults* plan);

}  // namespace quillmar

#endif  // QUILLMAR_TESTING_FAILING_HOST_CALLS_H_
