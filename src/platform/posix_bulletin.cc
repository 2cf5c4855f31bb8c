// The POSIX part of replacing a file (bulletin_host.h): a new file is put in
// place by rename(), which keeps nothing of the old file, so the new file
// is given the old one's owner, group, extended attributes and permission
// bits first. The POSIX ACL is the extended attribute
// system.posix_acl_access, so copying every attribute keeps it too.
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "platform/bulletin_host.h"
#include "platform/posix_errors.h"

namespace quillmar::bulletin_host {
namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit

// `path` with symbolic links in its last component followed, so that the
// file put in place is the link's target and the link stays. A dangling
// link gives the name the link points to, which is then created, as an
// open would create it. A chain too long is left for the open to report.
std::string followLinks(std::string path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(size_t(st.st_size) + 256, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || size_t(n) >= target.size()) return path;
    target.resize(size_t(n));
    path = target.front() == '/' ? target : directoryOf(path) + target;
  }
  return path;
}

// Whether the next of the attribute calls is one that `faults` fails; it
// then stands in for the call, with errno set.
bool plannedFailure(AttributeFaults* faults) {
  if (faults == nullptr || ++faults->calls != faults->failAt) return false;
  errno = faults->error;
  return true;
}

// The names of the extended attributes of `f`, each ended by a zero byte.
// A file system without them has none. False when they cannot be listed.
bool attributeNames(int f, std::string* names, AttributeFaults* faults) {
  for (;;) {
    ssize_t size = plannedFailure(faults) ? -1 : ::flistxattr(f, nullptr, 0);
    if (size < 0) {
      names->clear();
      return errno == ENOTSUP;
    }
    names->assign(size_t(size), '\0');
    if (size == 0) return true;
    ssize_t got =
        plannedFailure(faults) ? -1 : ::flistxattr(f, names->data(), names->size());
    if (got >= 0) {
      names->resize(size_t(got));
      return true;
    }
    if (errno != ERANGE) return false;  // more names meanwhile: list again
  }
}

// The value of attribute `name` of `f` in *value, and whether `f` has it;
// *ok false when it cannot be read.
bool attributeValue(int f, const char* name, std::string* value, bool* ok,
                    AttributeFaults* faults) {
  *ok = true;
  for (;;) {
    ssize_t size = plannedFailure(faults) ? -1 : ::fgetxattr(f, name, nullptr, 0);
    if (size >= 0) {
      value->assign(size_t(size), '\0');
      ssize_t got = size == 0                ? 0
                    : plannedFailure(faults) ? -1
                                             : ::fgetxattr(f, name, value->data(), value->size());
      if (got >= 0) {
        value->resize(size_t(got));
        return true;
      }
    }
    if (errno == ENODATA) return false;
    if (errno != ERANGE) {  // ERANGE: a longer value meanwhile, read again
      *ok = false;
      return false;
    }
  }
}

// Whether `name` is one of the zero-ended `names`.
bool listed(std::string_view names, std::string_view name) {
  while (!names.empty()) {
    size_t end = names.find('\0');
    if (names.substr(0, end) == name) return true;
    names.remove_prefix(end == std::string_view::npos ? names.size() : end + 1);
  }
  return false;
}

// Gives the new file `to` the extended attributes of the old file `from`,
// and only those: what the new file was given of its own (an ACL that the
// directory hands down) goes. A value the new file already has is left as
// it is, so that an attribute the runner may not set (an SELinux label) but
// the new file has anyway does not count as lost.
bool keepAttributes(int from, int to, AttributeFaults* faults) {
  std::string oldNames, newNames;
  if (!attributeNames(from, &oldNames, faults) || !attributeNames(to, &newNames, faults))
    return false;
  for (size_t at = 0; at < newNames.size(); at += std::strlen(newNames.c_str() + at) + 1) {
    const char* name = newNames.c_str() + at;
    if (listed(oldNames, name)) continue;
    if ((plannedFailure(faults) || ::fremovexattr(to, name) != 0) && errno != ENODATA)
      return false;
  }
  for (size_t at = 0; at < oldNames.size(); at += std::strlen(oldNames.c_str() + at) + 1) {
    const char* name = oldNames.c_str() + at;
    std::string value, present;
    bool ok = true;
    if (!attributeValue(from, name, &value, &ok, faults)) {
      if (!ok) return false;
      continue;  // removed from the old file meanwhile
    }
    bool has = attributeValue(to, name, &present, &ok, faults);
    if (!ok) return false;
    if (has && present == value) continue;
    if (plannedFailure(faults) || ::fsetxattr(to, name, value.data(), value.size(), 0) != 0)
      return false;
  }
  return true;
}

// Gives the new file `f` what the board's old file had. Only root may give
// a file away, and only a member of a group may give a file to it, so the
// owner and the group are set apart, each only where it differs; the
// attributes follow (an ACL sets permission bits too), and the bits come
// last, since a change of owner may clear some of them.
bool keepWhatTheOldFileHad(int f, const Destination& d, AttributeFaults* faults) {
  struct stat now;
  if (::fstat(f, &now) != 0) return false;
  if (now.st_uid != d.owner && ::fchown(f, d.owner, -1) != 0) return false;
  if (now.st_gid != d.group && ::fchown(f, -1, d.group) != 0) return false;
  if (d.opened == kNoFile || !keepAttributes(int(d.opened), f, faults)) return false;
  return ::fchmod(f, d.mode) == 0;
}

// Flushes the directory entry of a rename to the disk as well. A host that
// cannot do it still has the file renamed, so a failure here is no failure
// of the replacement.
void syncDirectory(const std::string& directory) {
  int d = ::open(directory.empty() ? "." : directory.c_str(),
                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return;
  ::fsync(d);
  ::close(d);
}

}  // namespace

const int kNoSpace = ENOSPC;
const int kNameExists = EEXIST;

int failureNumber(int error, const std::string& path) { return dosNumber(error, path); }

int examineDestination(const std::string& path, Destination* d) {
  // stat follows every link, /dev/stdout and /proc/self/fd/N included, to
  // what they reach; only what it finds tells how to write there.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return 0;  // the open reports it
    d->target = followLinks(path);
    d->replaceable = !d->target.empty() && d->target.back() != '/';
    return 0;
  }
  d->exists = true;
  // Devices, pipes and sockets are written as they are; a directory fails
  // at the open.
  if (!S_ISREG(st.st_mode)) return 0;
  d->identified = true;
  d->identity = FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  // A file we may not write fails now, as creating it would, and before
  // anything is written. Held open, it is where the attributes are read.
  int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (probe < 0) return errno;
  d->opened = probe;
  // A file with more than one name is emptied in place, so that every name
  // keeps showing the new text.
  if (st.st_nlink > 1) return 0;
  d->target = followLinks(path);
  d->replaceable = true;
  d->owner = st.st_uid;
  d->group = st.st_gid;
  d->mode = st.st_mode & 07777;
  return 0;
}

int openInPlace(const std::string& path, Destination*, HostFile* file) {
  int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (f < 0) return errno;
  *file = f;
  return 0;
}

void release(Destination* d) {
  if (d->opened != kNoFile) ::close(int(d->opened));
  d->opened = kNoFile;
}

int createTemporary(const std::string& temporary, const Destination& d, HostFile* file,
                    AttributeFaults* faults) {
  // Nobody else may read an old file's replacement before it has the old
  // file's owner and bits.
  int f = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                 d.exists ? 0600 : 0666);
  if (f < 0) {
    if (errno == EEXIST) return kNameTaken;
    // A directory that lets us write the file but not add a name to it.
    if (errno == EACCES || errno == EPERM || errno == EROFS) return kInPlaceOnly;
    return errno;
  }
  // A replacement the board could no longer read or write as before: the
  // old file is rewritten instead, and keeps what it has.
  if (d.exists && !keepWhatTheOldFileHad(f, d, faults)) {
    ::close(f);
    ::unlink(temporary.c_str());
    return kInPlaceOnly;
  }
  *file = f;
  return 0;
}

std::string directoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

uint64_t uniqueBits() {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return uint64_t(getpid()) << 32 ^ uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) << 20;
}

int writeAll(HostFile file, const char* data, size_t size, size_t* wrote) {
  *wrote = 0;
  while (*wrote < size) {
    ssize_t n = ::write(int(file), data + *wrote, size - *wrote);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    *wrote += size_t(n);
  }
  return 0;
}

int closeWritten(HostFile file, bool flush) {
  int f = int(file);
  int error = 0;
  // A file system that cannot flush (EINVAL) has nothing to flush.
  if (flush && ::fsync(f) != 0 && errno != EINVAL) error = errno;
  if (::close(f) != 0 && errno != EINTR && error == 0) error = errno;
  return error;
}

int moveOver(const std::string& temporary, const std::string& target, bool) {
  if (::rename(temporary.c_str(), target.c_str()) != 0) return errno;
  syncDirectory(directoryOf(target));
  return 0;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

void closeFile(HostFile file) { ::close(int(file)); }

bool identify(HostFile file, FileIdentity* identity) {
  struct stat st;
  if (::fstat(int(file), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *identity = FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

}  // namespace quillmar::bulletin_host
