#include "platform/posix_bulletin.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix_errors.h"

namespace quillmar {
namespace {

constexpr int kMaxLinkHops = 40;      // as the kernel's own limit
constexpr int kMaxNameAttempts = 100;

// The directory part of `path` with its closing slash, or "" for a bare
// name in the current directory.
std::string directoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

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

// A name no other run is likely to pick at the same moment: the process,
// the clock and a counter, mixed.
std::string temporaryName(const std::string& directory) {
  static uint64_t counter = 0;
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = uint64_t(getpid()) << 32 ^ uint64_t(now.tv_nsec) ^
               uint64_t(now.tv_sec) << 20 ^ ++counter * 0x9E3779B97F4A7C15u;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9u;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBu;
  x ^= x >> 31;
  char name[16];
  std::snprintf(name, sizeof name, "QM%06X.TMP", unsigned(x & 0xFFFFFF));
  return directory + name;
}

// The plain way: the name itself created or emptied.
int openDirectly(const std::string& path, int* fd) {
  int f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (f < 0) return dosNumber(errno, path);
  *fd = f;
  return 0;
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

int BulletinFiles::create(const std::string& path, int* fd) {
  std::string target = followLinks(path);
  if (target.empty() || target.back() == '/') return openDirectly(path, fd);

  struct stat old;
  bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return openDirectly(path, fd);
  if (exists) {
    // Devices and FIFOs are written as they are; a directory fails there.
    // A file with more than one name is emptied in place too, so that
    // every name keeps showing the new bulletin.
    if (!S_ISREG(old.st_mode) || old.st_nlink > 1) return openDirectly(path, fd);
    // A file we may not write fails now, as creating it would, and before
    // anything is written.
    int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (probe < 0) return dosNumber(errno, target);
    ::close(probe);
  }

  std::string directory = directoryOf(target);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    std::string temporary = temporaryName(directory);
    int f = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                   exists ? 0600 : 0666);
    if (f < 0) {
      if (errno == EEXIST) continue;
      // A directory that lets us write the file but not add a name to it:
      // the bulletin can only be rewritten in place.
      if (errno == EACCES || errno == EPERM || errno == EROFS)
        return openDirectly(path, fd);
      return dosNumber(errno, temporary);
    }
    if (exists) {
      // The board reads the new file as it read the old one. Only the owner
      // or root may give a file away, so a refusal is expected and harmless;
      // the mode is set after, since a change of owner may clear its bits.
      int refused = ::fchown(f, old.st_uid, old.st_gid);
      (void)refused;
      ::fchmod(f, old.st_mode & 07777);
    }
    open_[f] = Replacement{temporary, target, 0};
    *fd = f;
    return 0;
  }
  return dosNumber(EEXIST);
}

bool BulletinFiles::replacing(int fd) const { return open_.count(fd) != 0; }

void BulletinFiles::noteWrite(int fd, int rc, size_t size, size_t wrote) {
  auto it = open_.find(fd);
  if (it == open_.end() || it->second.failure != 0) return;
  if (rc != 0)
    it->second.failure = rc;
  else if (wrote < size)
    it->second.failure = 101;
}

int BulletinFiles::finish(int fd) {
  auto it = open_.find(fd);
  if (it == open_.end()) return dosNumber(EBADF);
  Replacement r = it->second;
  open_.erase(it);

  int rc = r.failure;
  if (rc == 0 && ::fsync(fd) != 0 && errno != EINVAL) rc = dosNumber(errno);
  if (::close(fd) != 0 && errno != EINTR && rc == 0) rc = dosNumber(errno);
  if (rc == 0 && ::rename(r.temporary.c_str(), r.target.c_str()) != 0)
    rc = dosNumber(errno, r.target);
  if (rc != 0) {
    ::unlink(r.temporary.c_str());
    return rc;
  }
  syncDirectory(directoryOf(r.target));
  return 0;
}

void BulletinFiles::abandonAll() {
  for (auto& [fd, r] : open_) {
    ::close(fd);
    ::unlink(r.temporary.c_str());
  }
  open_.clear();
}

}  // namespace quillmar
