// The POSIX part of the bulletin files (bulletin_host.h): a bulletin is put
// in place by rename(), which keeps nothing of the old file, so the new
// file is given the old one's owner, group and permission bits first.
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Gives the new file `f` what the board's old file had. Only root may give
// a file away, and only a member of a group may give a file to it, so the
// owner and the group are set apart, each only where it differs; the bits
// come last, since a change of owner may clear some of them.
bool keepOwnership(int f, const Destination& d) {
  struct stat now;
  if (::fstat(f, &now) != 0) return false;
  if (now.st_uid != d.owner && ::fchown(f, d.owner, -1) != 0) return false;
  if (now.st_gid != d.group && ::fchown(f, -1, d.group) != 0) return false;
  return ::fchmod(f, d.mode) == 0;
}

// Flushes the directory entry of a rename to the disk as well. A host that
// cannot do it still has the file renamed, so a failure here is no failure
// of the bulletin.
void syncDirectory(const std::string& directory) {
  int d = ::open(directory.empty() ? "." : directory.c_str(),
                 O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return;
  ::fsync(d);
  ::close(d);
}

}  // namespace

int look(const std::string& path, Destination* d) {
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
  // anything is written.
  int probe = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (probe < 0) return dosNumber(errno, path);
  ::close(probe);
  // A file with more than one name is emptied in place, so that every name
  // keeps showing the new bulletin.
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
  if (f < 0) return dosNumber(errno, path);
  *file = f;
  return 0;
}

void release(Destination*) {}

int createTemporary(const std::string& temporary, const Destination& d,
                    HostFile* file) {
  // Nobody else may read an old file's replacement before it has the old
  // file's owner and bits.
  int f = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                 d.exists ? 0600 : 0666);
  if (f < 0) {
    if (errno == EEXIST) return kNameTaken;
    // A directory that lets us write the file but not add a name to it.
    if (errno == EACCES || errno == EPERM || errno == EROFS) return kInPlaceOnly;
    return dosNumber(errno, temporary);
  }
  // A replacement the board could no longer read or write as before: the
  // old file is rewritten instead, and keeps what it has.
  if (d.exists && !keepOwnership(f, d)) {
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

int closeTemporary(HostFile file, bool flush) {
  int f = int(file);
  int rc = 0;
  // A file system that cannot flush (EINVAL) has nothing to flush.
  if (flush && ::fsync(f) != 0 && errno != EINVAL) rc = dosNumber(errno);
  if (::close(f) != 0 && errno != EINTR && rc == 0) rc = dosNumber(errno);
  return rc;
}

int moveOver(const std::string& temporary, const std::string& target, bool) {
  if (::rename(temporary.c_str(), target.c_str()) != 0) return dosNumber(errno, target);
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
