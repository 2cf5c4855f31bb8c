// The POSIX part of replacing a file (bulletin_host.h): a new file is put in
// place by rename(), which keeps nothing of the old file, so the new file
// is given the old one's owner, group, extended attributes and permission
// bits first. The POSIX ACL is the extended attribute
// system.posix_acl_access, so copying every attribute keeps it too.
//
// Where Linux offers it (O_TMPFILE), the new file has no name until it is
// complete: a run killed before then leaves nothing. Elsewhere it has one
// from the start. Either holds an open-file-description lock for as long
// as the run has it open, and carries the name that proves it ours
// (temporary_names.h) only while that lock is held, so that a later run
// removes it only when the run that made it is gone.
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/bulletin_host.h"
#include "platform/posix_errors.h"
#include "platform/posix_host_calls.h"
#include "platform/temporary_names.h"

namespace quillmar::bulletin_host {
namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit
constexpr int kMaxNameAttempts = 100;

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

// The errors by which a file system or a user says that a new file cannot
// be given what the old file has: no right to give a file away or to set
// an attribute of that kind (EPERM, EACCES), no such attributes here
// (ENOTSUP, EOPNOTSUPP), an owner, group or attribute that it does not
// know (EINVAL). Anything else (EIO, ENOSPC, EDQUOT, ENOMEM) is a failure
// of the disk or of the moment, which fails the run: rewriting in place
// then would risk the old file for nothing.
bool cannotBeGiven(int error) {
  return error == EPERM || error == EACCES || error == ENOTSUP || error == EOPNOTSUPP ||
         error == EINVAL;
}

// The names of the extended attributes of `f`, each ended by a zero byte.
// A file system without them has none. Returns 0 or the error.
int attributeNames(const HostCalls& calls, int f, std::string* names) {
  for (;;) {
    ssize_t size = calls.flistxattr(f, nullptr, 0);
    if (size < 0) {
      names->clear();
      return errno == ENOTSUP || errno == EOPNOTSUPP ? 0 : errno;
    }
    names->assign(size_t(size), '\0');
    if (size == 0) return 0;
    ssize_t got = calls.flistxattr(f, names->data(), names->size());
    if (got >= 0) {
      names->resize(size_t(got));
      return 0;
    }
    if (errno != ERANGE) return errno;  // ERANGE: more names meanwhile, list again
  }
}

// The value of attribute `name` of `f` in *value, and in *has whether `f`
// has it. Returns 0 or the error.
int attributeValue(const HostCalls& calls, int f, const char* name, std::string* value,
                   bool* has) {
  *has = false;
  for (;;) {
    ssize_t size = calls.fgetxattr(f, name, nullptr, 0);
    if (size >= 0) {
      value->assign(size_t(size), '\0');
      ssize_t got = size == 0 ? 0 : calls.fgetxattr(f, name, value->data(), value->size());
      if (got >= 0) {
        value->resize(size_t(got));
        *has = true;
        return 0;
      }
    }
    if (errno == ENODATA) return 0;
    if (errno != ERANGE) return errno;  // ERANGE: a longer value meanwhile, read again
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
// the new file has anyway does not count as lost. Returns 0 or the error.
int keepAttributes(const HostCalls& calls, int from, int to) {
  std::string oldNames, newNames;
  if (int error = attributeNames(calls, from, &oldNames)) return error;
  if (int error = attributeNames(calls, to, &newNames)) return error;
  for (size_t at = 0; at < newNames.size(); at += std::strlen(newNames.c_str() + at) + 1) {
    const char* name = newNames.c_str() + at;
    if (listed(oldNames, name)) continue;
    if (calls.fremovexattr(to, name) != 0 && errno != ENODATA) return errno;
  }
  for (size_t at = 0; at < oldNames.size(); at += std::strlen(oldNames.c_str() + at) + 1) {
    const char* name = oldNames.c_str() + at;
    std::string value, present;
    bool has = false, hasNow = false;
    if (int error = attributeValue(calls, from, name, &value, &has)) return error;
    if (!has) continue;  // removed from the old file meanwhile
    if (int error = attributeValue(calls, to, name, &present, &hasNow)) return error;
    if (hasNow && present == value) continue;
    if (calls.fsetxattr(to, name, value.data(), value.size(), 0) != 0) return errno;
  }
  return 0;
}

// Gives the new file `f` what the board's old file had. Only root may give
// a file away, and only a member of a group may give a file to it, so the
// owner and the group are set apart, each only where it differs; the
// attributes follow (an ACL sets permission bits too), and the bits come
// last, since a change of owner may clear some of them. Returns 0 or the
// error of the step that failed.
int keepWhatTheOldFileHad(const HostCalls& calls, int f, const Destination& d) {
  struct stat now;
  if (::fstat(f, &now) != 0) return errno;
  if (now.st_uid != d.owner && calls.fchown(f, d.owner, gid_t(-1)) != 0) return errno;
  if (now.st_gid != d.group && calls.fchown(f, uid_t(-1), d.group) != 0) return errno;
  if (d.opened == kNoFile) return EBADF;  // the examination holds every old file open
  if (int error = keepAttributes(calls, int(d.opened), f)) return error;
  return calls.fchmod(f, d.mode) == 0 ? 0 : errno;
}

// Takes, or keeps, the lock that shows a temporary to be held by a live
// run: a write lock on the whole file, of the open file description, so
// that it is held for as long as the file is open here and ends with the
// process, however that ends. False where the file system has no locks.
bool holdLock(int f) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(f, F_OFD_SETLK, &lock) == 0;
}

// Whether nobody holds the lock of holdLock on `f`, which is open for
// reading; true only if a lock of our own could be taken, which then
// keeps any run from taking it until `f` is closed.
bool heldByNobody(int f) {
  struct flock lock = {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(f, F_OFD_SETLK, &lock) == 0;
}

// The errors of an open with O_TMPFILE that say the file system, or the
// kernel, does not make files without a name.
bool unnamedUnsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The errors of creating a file that say that the directory takes no new
// name from us, though the old file there may still be written.
bool noNewName(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Creates a new named temporary in `directory`; *name receives its name.
int createNamed(const HostCalls& calls, const std::string& directory, mode_t mode,
                int* file, std::string* name) {
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    *name = directory + freshTemporaryName(uniqueBits());
    int f = calls.open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (f >= 0) {
      *file = f;
      return 0;
    }
    if (errno == EEXIST) continue;
    return noNewName(errno) ? kInPlaceOnly : errno;
  }
  return EEXIST;
}

// Links the temporary `f`, which has no name, into `directory`; *name
// receives the name. The one that proves it ours is taken while its lock
// is held; where that is taken, or no lock could be had, a fresh one.
int giveName(const HostCalls& calls, int f, const std::string& directory,
             std::string* name) {
  FileIdentity identity;
  bool provable = holdLock(f) && identify(f, &identity);
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", f);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    *name = directory + (attempt == 0 && provable ? temporaryNameOf(identity)
                                                   : freshTemporaryName(uniqueBits()));
    // Through /proc, which needs no privilege; AT_EMPTY_PATH where /proc is
    // not mounted.
    int rc = calls.linkat(AT_FDCWD, self, AT_FDCWD, name->c_str(), AT_SYMLINK_FOLLOW);
    if (rc != 0 && errno == ENOENT)
      rc = calls.linkat(f, "", AT_FDCWD, name->c_str(), AT_EMPTY_PATH);
    if (rc == 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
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

namespace {

int openFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

#ifdef __linux__
using ::fallocate;
#else
// Only the reservation itself, mode 0, is asked for.
int fallocate(int f, int, off_t offset, off_t length) {
  int error = ::posix_fallocate(f, offset, length);
  if (error == 0) return 0;
  errno = error;
  return -1;
}
#endif

const HostCalls kRealCalls = {openFile,     ::write,      ::pwrite,       ::fsync,
                              fallocate,    ::ftruncate,  ::fchown,       ::fchmod,
                              ::flistxattr, ::fgetxattr,  ::fsetxattr,    ::fremovexattr,
                              ::linkat,     ::rename};

}  // namespace

const HostCalls& realCalls() { return kRealCalls; }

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
  // A file with more than one name is rewritten in place, so that every
  // name keeps showing the new text.
  if (st.st_nlink > 1) return 0;
  d->target = followLinks(path);
  d->replaceable = true;
  d->owner = st.st_uid;
  d->group = st.st_gid;
  d->mode = st.st_mode & 07777;
  return 0;
}

int openInPlace(const std::string& path, Destination* d, HostFile* file) {
  // A disk file is opened for reading too where it may be: the bytes that
  // the rewrite overwrites are kept, to be written back should it fail.
  // Nothing is emptied here; the old text stays until the new one is known
  // to fit.
  int f = -1;
  if (d->identified || !d->exists)
    f = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (f < 0) f = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (f < 0) return errno;
  *file = f;
  return 0;
}

void release(Destination* d) {
  if (d->opened != kNoFile) ::close(int(d->opened));
  d->opened = kNoFile;
}

void removeLeftovers(const std::string& directory) {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return;
  int at = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    if (!isTemporaryName(entry->d_name)) continue;
    int f = ::openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f < 0) continue;
    // Ours by its name, and held by nobody: its run is gone. The lock taken
    // here keeps it so; the name is checked to lead to the same file still.
    FileIdentity identity, named;
    struct stat st;
    if (identify(f, &identity) && temporaryNameOf(identity) == entry->d_name &&
        heldByNobody(f) && ::fstatat(at, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      named = FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
      if (named == identity) ::unlinkat(at, entry->d_name, 0);
    }
    ::close(f);
  }
  ::closedir(dir);
}

int createTemporary(const HostCalls& calls, const Destination& d, HostFile* file,
                    std::string* temporary) {
  std::string directory = directoryOf(d.target);
  // Nobody else may read an old file's replacement before it has the old
  // file's owner and bits.
  mode_t mode = d.exists ? 0600 : 0666;
  int f = -1;
  std::string name;
#ifdef O_TMPFILE
  f = calls.open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                 mode);
  if (f < 0 && !unnamedUnsupported(errno)) return noNewName(errno) ? kInPlaceOnly : errno;
  if (f >= 0) holdLock(f);
#endif
  if (f < 0) {
    if (int rc = createNamed(calls, directory, mode, &f, &name)) return rc;
    // Only a locked file takes the name that lets a later run remove it;
    // where the name cannot be linked, the file keeps the one it has.
    FileIdentity identity;
    if (holdLock(f) && identify(f, &identity)) {
      std::string ours = directory + temporaryNameOf(identity);
      if (calls.linkat(AT_FDCWD, name.c_str(), AT_FDCWD, ours.c_str(), 0) == 0) {
        ::unlink(name.c_str());
        name = ours;
      }
    }
  }
  // A replacement the board could no longer read or write as before: the
  // old file is rewritten instead, and keeps what it has. A failure of the
  // disk fails the run, with the old file as it is.
  if (d.exists) {
    if (int error = keepWhatTheOldFileHad(calls, f, d)) {
      discard(f, name);
      return cannotBeGiven(error) ? kInPlaceOnly : error;
    }
  }
  *file = f;
  *temporary = name;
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

int writeAll(const HostCalls& calls, HostFile file, const char* data, size_t size,
             size_t* wrote) {
  *wrote = 0;
  while (*wrote < size) {
    ssize_t n = calls.write(int(file), data + *wrote, size - *wrote);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    *wrote += size_t(n);
  }
  return 0;
}

int flush(const HostCalls& calls, HostFile file) {
  // A file system that cannot flush (EINVAL) has nothing to flush.
  if (calls.fsync(int(file)) != 0 && errno != EINVAL) return errno;
  return 0;
}

int moveOver(const HostCalls& calls, HostFile file, const std::string& temporary,
             const std::string& target, bool) {
  int f = int(file);
  std::string name = temporary;
  if (name.empty()) {
    if (int error = giveName(calls, f, directoryOf(target), &name)) {
      ::close(f);
      return error;
    }
  }
  // The lock is held until the name is gone, so that no other run takes
  // the file for a leftover meanwhile.
  if (calls.rename(name.c_str(), target.c_str()) != 0) {
    int error = errno;
    ::unlink(name.c_str());
    ::close(f);
    return error;
  }
  syncDirectory(directoryOf(target));
  ::close(f);
  return 0;
}

void discard(HostFile file, const std::string& temporary) {
  ::close(int(file));
  if (!temporary.empty()) ::unlink(temporary.c_str());
}

int lengthOf(HostFile file, uint64_t* length) {
  struct stat st;
  if (::fstat(int(file), &st) != 0) return errno;
  *length = uint64_t(st.st_size);
  return 0;
}

int readAt(HostFile file, uint64_t offset, char* data, size_t size) {
  for (size_t got = 0; got < size;) {
    ssize_t n = ::pread(int(file), data + got, size - got, off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EBADF ? kUnsupported : errno;
    if (n == 0) return EIO;  // cut short meanwhile
    got += size_t(n);
  }
  return 0;
}

int writeAt(const HostCalls& calls, HostFile file, uint64_t offset, const char* data,
            size_t size) {
  for (size_t wrote = 0; wrote < size;) {
    ssize_t n = calls.pwrite(int(file), data + wrote, size - wrote, off_t(offset + wrote));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    wrote += size_t(n);
  }
  return 0;
}

int reserve(const HostCalls& calls, HostFile file, uint64_t length) {
  if (length == 0) return 0;
  if (calls.fallocate(int(file), 0, 0, off_t(length)) == 0) return 0;
  return errno == EOPNOTSUPP || errno == ENOSYS ? kUnsupported : errno;
}

int setLength(const HostCalls& calls, HostFile file, uint64_t length) {
  return calls.ftruncate(int(file), off_t(length)) == 0 ? 0 : errno;
}

void closeFile(HostFile file) { ::close(int(file)); }

bool identify(HostFile file, FileIdentity* identity) {
  struct stat st;
  if (::fstat(int(file), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *identity = FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

}  // namespace quillmar::bulletin_host
