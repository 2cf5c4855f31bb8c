// What each host does to replace a file (bulletin_files.h), for the
// bulletin and for quillmar-view's pages alike: one examination of the
// destination, the temporary file that the new text is written into, and
// putting that file in place of the old one. POSIX in posix_bulletin.cc,
// Windows in win32_bulletin.cc; the build links the one of its host.
//
// Every step returns 0 or the host's own error code (errno, or a Windows
// error code), so that the viewer can say what failed in the host's words;
// failureNumber() makes the DOS number of it for the run.
#ifndef QUILLMAR_PLATFORM_BULLETIN_HOST_H_
#define QUILLMAR_PLATFORM_BULLETIN_HOST_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillmar {

// An open file of the host: a file descriptor, or a Windows handle.
using HostFile = intptr_t;
constexpr HostFile kNoFile = -1;

// What makes a file itself under every name that reaches it: the device and
// inode, or the volume serial number and file index.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The destination of a new file, as one examination of its name found it.
struct Destination {
  bool exists = false;       // the name leads to something (of any kind)
  bool identified = false;   // it is a disk file, and `identity` is its own
  FileIdentity identity;
  // A disk file with one name, or a name not there yet: a new file may take
  // its place. Anything else is written in place.
  bool replaceable = false;
  std::string target;        // the name a new file takes, links followed
  // The old file open for writing, if the examination opened it: on
  // Windows the name rewritten in place, on POSIX where its extended
  // attributes are read.
  HostFile opened = kNoFile;
  // What the new file must keep of the old one where the host does not
  // keep it by itself (POSIX): owner, group, permission bits.
  uint32_t owner = 0, group = 0, mode = 0;
};

// Makes one of the host calls that keep the old file's extended attributes
// (POSIX: listing, reading, setting and removing them) fail, so that a test
// can fail each in turn: the `failAt`-th such call (counted from 1 in
// `calls` over the plan's life) fails with `error`. 0 fails none.
struct AttributeFaults {
  int failAt = 0;
  int error = 0;
  int calls = 0;
};

namespace bulletin_host {

// The host's error codes for a write that stored fewer bytes than it was
// given (a full disk): ENOSPC, or ERROR_DISK_FULL; and for a name that is
// taken: EEXIST, or ERROR_FILE_EXISTS.
extern const int kNoSpace;
extern const int kNameExists;

// The DOS failure number of `error`, raised by a step on the host path
// `path` (empty for a step on an open file).
int failureNumber(int error, const std::string& path);

// Finds out once what `path` leads to and fills *d: whether it exists, what
// kind of file it is and under which identity, whether a new file may take
// its place, and what it must keep. Returns 0, or the error of a name that
// may not be written (a file that may not be written), with as much of *d
// filled as was found. A name that cannot be examined counts as not
// replaceable, so that openInPlace reports why.
int examineDestination(const std::string& path, Destination* d);

// Creates or empties `path` itself, taking over d->opened where the host
// rewrites through it.
int openInPlace(const std::string& path, Destination* d, HostFile* file);

// Closes what the examination left open, unless openInPlace took it over.
void release(Destination* d);

// The results of createTemporary other than 0 and an error.
constexpr int kNameTaken = -1;    // another file has the name: try another
constexpr int kInPlaceOnly = -2;  // the file can only be rewritten in place

// Creates the new file `temporary` for the destination `d`, open for
// writing. It must be able to take the old file's place as the board had
// it: where it cannot be given the old file's owner, group, extended
// attributes (the POSIX ACL among them) and permission bits, or the
// directory takes no new name, it is not made (kInPlaceOnly). `faults`, when
// given, fails the calls that keep the attributes as it plans.
int createTemporary(const std::string& temporary, const Destination& d, HostFile* file,
                    AttributeFaults* faults);

// The directory part of `path` with its closing separator, or "" for a bare
// name in the current directory.
std::string directoryOf(const std::string& path);

// Bits that differ between processes and between moments: the process
// number and the clock.
uint64_t uniqueBits();

// Writes `size` bytes to `file` unless the host refuses; *wrote receives the
// count stored, which is short without an error only when the host stores
// no more (a full disk).
int writeAll(HostFile file, const char* data, size_t size, size_t* wrote);

// Closes a written file, first flushing its text to the disk when `flush`.
// Returns the error of either step.
int closeWritten(HostFile file, bool flush);

// Puts the closed file `temporary` in place of `target`, which existed when
// the file was opened if `replacing`. On a failure `target` is as it was.
int moveOver(const std::string& temporary, const std::string& target,
             bool replacing);

// Removes a file, closes a handle; nothing is reported.
void removeFile(const std::string& path);
void closeFile(HostFile file);

// The identity of the disk file open as `file`; false for anything else
// (a device, a pipe) or when the host cannot tell.
bool identify(HostFile file, FileIdentity* identity);

}  // namespace bulletin_host
}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_BULLETIN_HOST_H_
