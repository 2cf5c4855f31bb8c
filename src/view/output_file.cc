#include "view/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace quillmar::view {
namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit
constexpr int kMaxNameAttempts = 100;

// The directory part of `path` with its closing slash, or "" for a bare
// name in the current directory.
std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// `path` with symbolic links in its last component followed; a dangling
// link gives the name it points to, which is then created.
std::string followLinks(std::string path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<std::size_t>(st.st_size) + 256, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(n));
    path = target.front() == '/' ? target : directoryOf(path) + target;
  }
  return path;
}

// Writes all of `content` to `fd`; returns 0 or errno.
int writeAll(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The plain way: the name itself created or emptied, then written.
int writeDirectly(const std::string& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int error = writeAll(fd, content);
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  return error;
}

// Creates a new temporary file in `directory`; returns its descriptor or
// -1 with errno set.
int createTemporary(const std::string& directory, int mode, std::string* name) {
  std::random_device random;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    char base[16];
    std::snprintf(base, sizeof base, ".qv%06x.tmp", static_cast<unsigned>(random() & 0xFFFFFF));
    *name = directory + base;
    const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes, flushes and closes the temporary file and renames it over
// `target`; removes it on any failure. Returns 0 or errno.
int finishTemporary(int fd, const std::string& temporary, const std::string& target,
                    std::string_view content) {
  int error = writeAll(fd, content);
  if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL) error = errno;
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) ::unlink(temporary.c_str());
  return error;
}

}  // namespace

int writeOutputFile(const std::string& path, std::string_view content) {
  const std::string target = followLinks(path);
  if (target.empty() || target.back() == '/') return writeDirectly(path, content);
  struct stat old;
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return writeDirectly(path, content);
  if (exists) {
    if (!S_ISREG(old.st_mode) || old.st_nlink > 1) return writeDirectly(path, content);
    // A file we may not write fails now, as writing it would.
    const int probe = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (probe < 0) return errno;
    ::close(probe);
  }

  std::string temporary;
  const int fd = createTemporary(directoryOf(target), exists ? 0600 : 0666, &temporary);
  if (fd < 0) {
    // A directory that lets us write the file but not add a name to it.
    if (exists && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      return writeDirectly(path, content);
    }
    return errno;
  }
  if (exists) {
    // Only root may give a file away; the group alone may be kept by a
    // member of it. Refusals are expected and leave the runner's own.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      const int refused = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
      (void)refused;
    }
    // Set after the owner, since a change of owner may clear bits.
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return error;
    }
  }
  return finishTemporary(fd, temporary, target, content);
}

}  // namespace quillmar::view
