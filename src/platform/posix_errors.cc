#include "platform/posix_errors.h"

#include <cerrno>
#include <sys/stat.h>

namespace quillmar {
namespace {

// Whether the directory that would hold `path` exists.
bool parentExists(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return true;  // the current directory
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat st;
  return stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int dosNumber(int err, const std::string& path) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return parentExists(path) ? 2 : 3;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return 3;
    case EMFILE: case ENFILE: return 4;
    case EACCES: case EPERM: case EISDIR: case EROFS: case ETXTBSY: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EINVAL: return 12;     // invalid access
    case EBUSY: return 32;      // sharing violation
    case EAGAIN: return 33;     // lock violation
    case EEXIST: return 80;     // file exists
    case ENOSPC: case EDQUOT: case EFBIG: return 101;
    // Device failures, as the critical-error numbers 150 + code.
    case ENXIO: case ENODEV: case ENOMEDIUM: return 152;  // drive not ready
    case ESPIPE: return 156;                               // seek error
    case EMEDIUMTYPE: return 157;                          // invalid media
    case EPIPE: return 160;                                // write fault
    case EIO: return 162;                                  // general failure
    default: return 162;
  }
}

}  // namespace quillmar
