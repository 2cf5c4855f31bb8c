/*
 * Stands between the file replacement and the system: each wrapper asks fails() first and either
 * returns -1 with the planned errno, leaving the file untouched, or forwards its arguments
 * unchanged. The wrappers share one plan pointer, which failingCalls() sets before it hands out
 * their table.
 */
#include "testing/failing_host_calls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

namespace quillmar {
namespace {

CallFaults* plan = nullptr;

// Counts a call of `kind`; true, with errno set, when it is the one to fail.
bool fails(HostCall kind) {
  // Without a plan every call is forwarded and nothing is counted.
  if (plan == nullptr) return false;
  int n = ++plan->calls[int(kind)];
  // Calls of every kind are counted, but only an exact match fails, so the failure does not
  // repeat: with kWrite and failAt 2 the first write goes through, the second fails and the third
  // goes through again. With fresh counts n starts at 1, so failAt 0 never matches.
  if (kind != plan->kind || n != plan->failAt) return false;
  errno = plan->error;
  return true;
}

int open_(const char* path, int flags, mode_t mode) {
  return fails(HostCall::kOpen) ? -1 : ::open(path, flags, mode);
}
ssize_t write_(int f, const void* data, size_t size) {
  return fails(HostCall::kWrite) ? -1 : ::write(f, data, size);
}
ssize_t pwrite_(int f, const void* data, size_t size, off_t offset) {
  return fails(HostCall::kPwrite) ? -1 : ::pwrite(f, data, size, offset);
}
int fsync_(int f) { return fails(HostCall::kFsync) ? -1 : ::fsync(f); }
int fallocate_(int f, int mode, off_t offset, off_t length) {
  return fails(HostCall::kFallocate) ? -1 : ::fallocate(f, mode, offset, length);
}
int ftruncate_(int f, off_t length) {
  return fails(HostCall::kFtruncate) ? -1 : ::ftruncate(f, length);
}
int fchown_(int f, uid_t owner, gid_t group) {
  return fails(HostCall::kFchown) ? -1 : ::fchown(f, owner, group);
}
int fchmod_(int f, mode_t mode) { return fails(HostCall::kFchmod) ? -1 : ::fchmod(f, mode); }
ssize_t flistxattr_(int f, char* names, size_t size) {
  return fails(HostCall::kListAttributes) ? -1 : ::flistxattr(f, names, size);
}
ssize_t fgetxattr_(int f, const char* name, void* value, size_t size) {
  return fails(HostCall::kGetAttribute) ? -1 : ::fgetxattr(f, name, value, size);
}
int fsetxattr_(int f, const char* name, const void* value, size_t size, int flags) {
  return fails(HostCall::kSetAttribute) ? -1 : ::fsetxattr(f, name, value, size, flags);
}
int fremovexattr_(int f, const char* name) {
  return fails(HostCall::kRemoveAttribute) ? -1 : ::fremovexattr(f, name);
}
int linkat_(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
  return fails(HostCall::kLinkat) ? -1 : ::linkat(fromDirectory, from, toDirectory, to, flags);
}
int rename_(const char* from, const char* to) {
  return fails(HostCall::kRename) ? -1 : ::rename(from, to);
}

// Filled by position, so the entries must stand in the order of the members of HostCalls.
const HostCalls kFailing = {open_,       write_,      pwrite_,       fsync_,
                            fallocate_,  ftruncate_,  fchown_,       fchmod_,
                            flistxattr_, fgetxattr_,  fsetxattr_,    fremovexattr_,
                            linkat_,     rename_};

}  // namespace

const char* nameOf(HostCall kind) {
  // In the order of the HostCall enumerators, which index it; kKinds is one past the end and must
  // not be passed.
  static const char* const names[kHostCallKinds] = {
      "open",       "write",      "pwrite",    "fsync",        "fallocate",
      "ftruncate",  "fchown",     "fchmod",    "flistxattr",   "fgetxattr",
      "fsetxattr",  "fremovexattr", "linkat",  "rename"};
  return names[int(kind)];
}

const HostCalls& failingCalls(CallFaults* faults) {
  plan = faults;
  return kFailing;
}

}  // namespace quillmar
