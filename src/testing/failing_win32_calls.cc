/*
 * Puts a counting wrapper in front of each Windows call of the file replacement. A wrapper either
 * reports failure the way the real function does, with the planned last error set and the system
 * call not made, or passes its arguments on unchanged. failingCalls() chooses the plan that all
 * the wrappers share.
 */
#include "testing/failing_host_calls.h"

namespace quillmar {
namespace {

CallFaults* plan = nullptr;

// Counts a call of `kind`; true, with the last error set, when it is the
// one to fail.
bool fails(HostCall kind) {
  if (plan == nullptr) return false;
  int n = ++plan->calls[int(kind)];
  // Equality lets one call fail and the later ones through: with failAt 1 a second attempt at the
  // same call reaches the system.
  if (kind != plan->kind || n != plan->failAt) return false;
  SetLastError(DWORD(plan->error));
  return true;
}

HANDLE WINAPI createFile(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE from) {
  // CreateFile reports failure by this value, not by a null handle.
  if (fails(HostCall::kCreateFile)) return INVALID_HANDLE_VALUE;
  return CreateFileA(name, access, share, security, disposition, flags, from);
}
BOOL WINAPI writeFile(HANDLE h, LPCVOID data, DWORD size, LPDWORD wrote, LPOVERLAPPED at) {
  // A planned failure leaves `wrote` as the caller set it, since WriteFile is not reached.
  return fails(HostCall::kWriteFile) ? FALSE : WriteFile(h, data, size, wrote, at);
}
BOOL WINAPI flushFileBuffers(HANDLE h) {
  return fails(HostCall::kFlushFileBuffers) ? FALSE : FlushFileBuffers(h);
}
BOOL WINAPI setFileInformation(HANDLE h, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info,
                               DWORD size) {
  return fails(HostCall::kSetFileInformation) ? FALSE
                                               : SetFileInformationByHandle(h, kind, info, size);
}
BOOL WINAPI replaceFile(LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags,
                        LPVOID exclude, LPVOID reserved) {
  if (fails(HostCall::kReplaceFile)) return FALSE;
  return ReplaceFileA(replaced, replacement, backup, flags, exclude, reserved);
}
BOOL WINAPI moveFile(LPCSTR from, LPCSTR to, DWORD flags) {
  return fails(HostCall::kMoveFile) ? FALSE : MoveFileExA(from, to, flags);
}

const HostCalls kFailing = {createFile,         writeFile,   flushFileBuffers,
                            setFileInformation, replaceFile, moveFile};

}  // namespace

const char* nameOf(HostCall kind) {
  // Indexed by HostCall, so a new enumerator needs its name at the same place here.
  static const char* const names[kHostCallKinds] = {
      "CreateFile", "WriteFile", "FlushFileBuffers", "SetFileInformationByHandle",
      "ReplaceFile", "MoveFileEx"};
  return names[int(kind)];
}

const HostCalls& failingCalls(CallFaults* faults) {
  plan = faults;
  return kFailing;
}

}  // namespace quillmar
