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

// The system calls that write, flush, reserve, give attributes and put in
// place, through which every step below that changes a file goes: a struct
// of the host's own functions (posix_host_calls.h, win32_host_calls.h), so
// that a test can hand in one that fails the k-th call of a kind.
struct HostCalls;

namespace bulletin_host {

// The host's own calls, as the product uses them.
const HostCalls& realCalls();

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

// Opens `path` itself for writing, creating it when it is not there, and
// changes nothing of what it holds: a disk file is rewritten later with
// the steps of rewriting in place below. Takes over d->opened where the
// host rewrites through it.
int openInPlace(const std::string& path, Destination* d, HostFile* file);

// Closes what the examination left open, unless openInPlace took it over.
void release(Destination* d);

// The result of createTemporary for a file that can only be rewritten in
// place.
constexpr int kInPlaceOnly = -2;

// Removes from `directory` (as directoryOf gives it) the temporaries of
// ours (temporary_names.h) that no live run holds: those of runs that were
// killed or lost their power. Nothing else is touched; nothing is reported.
void removeLeftovers(const std::string& directory);

// Creates the new file for the destination `d` in the directory of
// d.target, open for writing; *temporary receives its name, or "" where
// the file has no name until it is put in place. It must be able to take
// the old file's place as the board had it: where this file system or this
// user cannot give it the old file's owner, group, extended attributes (the
// POSIX ACL among them) and permission bits, or the directory takes no new
// name, nothing is made and the result is kInPlaceOnly. Any other failure
// of these steps (a disk error, a full disk) is returned as it is.
int createTemporary(const HostCalls& calls, const Destination& d, HostFile* file,
                    std::string* temporary);

// The directory part of `path` with its closing separator, or "" for a bare
// name in the current directory.
std::string directoryOf(const std::string& path);

// Bits that differ between processes and between moments: the process
// number and the clock.
uint64_t uniqueBits();

// Writes `size` bytes to `file` at its position unless the host refuses;
// *wrote receives the count stored, which is short without an error only
// when the host stores no more (a full disk).
int writeAll(const HostCalls& calls, HostFile file, const char* data, size_t size,
             size_t* wrote);

// Flushes what was written to `file` to the disk. A file that cannot be
// flushed (a device) has nothing to flush.
int flush(const HostCalls& calls, HostFile file);

// Puts the flushed temporary `file` (named `temporary`, or "" for none yet)
// in place of `target`, which existed when the file was opened if
// `replacing`, and closes it. On a failure the temporary is gone and
// `target` is as it was.
int moveOver(const HostCalls& calls, HostFile file, const std::string& temporary,
             const std::string& target, bool replacing);

// Closes a temporary that is not to be put in place and removes it.
void discard(HostFile file, const std::string& temporary);

// The steps of rewriting a disk file in place (bulletin_files.cc): its
// length; reading and writing at an offset, all of `size` bytes or the
// error (a short write is kNoSpace, a read of a file not open for reading
// kUnsupported); reserving the disk space of the first
// `length` bytes, the file growing to it if it is shorter (kUnsupported
// where the file system cannot reserve); and setting its length.
constexpr int kUnsupported = -3;
int lengthOf(HostFile file, uint64_t* length);
int readAt(HostFile file, uint64_t offset, char* data, size_t size);
int writeAt(const HostCalls& calls, HostFile file, uint64_t offset, const char* data,
            size_t size);
int reserve(const HostCalls& calls, HostFile file, uint64_t length);
int setLength(const HostCalls& calls, HostFile file, uint64_t length);

// Closes a handle, which may flush nothing more; nothing is reported.
void closeFile(HostFile file);

// The identity of the disk file open as `file`; false for anything else
// (a device, a pipe) or when the host cannot tell.
bool identify(HostFile file, FileIdentity* identity);

}  // namespace bulletin_host
}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_BULLETIN_HOST_H_
