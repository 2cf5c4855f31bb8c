// The POSIX system calls through which a replaced file is made, written,
// flushed, given its attributes and put in place (bulletin_host.h). The
// product hands in realCalls(), the C library's own functions; a test hands
// in functions that fail the k-th call of a kind and pass the rest on.
#ifndef QUILLMAR_PLATFORM_POSIX_HOST_CALLS_H_
#define QUILLMAR_PLATFORM_POSIX_HOST_CALLS_H_

#include <sys/types.h>

namespace quillmar {

struct HostCalls {
  // open(2) with its mode always given: the temporary, named or not.
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int file, const void* data, size_t size);
  ssize_t (*pwrite)(int file, const void* data, size_t size, off_t offset);
  int (*fsync)(int file);
  int (*fallocate)(int file, int mode, off_t offset, off_t length);
  int (*ftruncate)(int file, off_t length);
  int (*fchown)(int file, uid_t owner, gid_t group);
  int (*fchmod)(int file, mode_t mode);
  ssize_t (*flistxattr)(int file, char* names, size_t size);
  ssize_t (*fgetxattr)(int file, const char* name, void* value, size_t size);
  int (*fsetxattr)(int file, const char* name, const void* value, size_t size, int flags);
  int (*fremovexattr)(int file, const char* name);
  int (*linkat)(int fromDirectory, const char* from, int toDirectory, const char* to,
                int flags);
  int (*rename)(const char* from, const char* to);
};

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_POSIX_HOST_CALLS_H_
