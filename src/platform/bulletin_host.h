// What each host does for its bulletin files (bulletin_files.h): one look at
// the destination, the temporary file that a new bulletin is written into,
// and putting that file in place of the old one. POSIX in posix_bulletin.cc,
// Windows in win32_bulletin.cc; the build links the one of its host.
#ifndef QUILLMAR_PLATFORM_BULLETIN_HOST_H_
#define QUILLMAR_PLATFORM_BULLETIN_HOST_H_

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

// The destination of a bulletin, as one look at its name found it.
struct Destination {
  bool exists = false;       // the name leads to something (of any kind)
  bool identified = false;   // it is a disk file, and `identity` is its own
  FileIdentity identity;
  // A disk file with one name, or a name not there yet: a new file may take
  // its place. Anything else is written in place.
  bool replaceable = false;
  std::string target;        // the name a new file takes, links followed
  HostFile opened = kNoFile; // the name open for writing, if the look opened it
  // What the new file must keep of the old one where the host does not
  // keep it by itself (POSIX): owner, group, permission bits.
  uint32_t owner = 0, group = 0, mode = 0;
};

namespace bulletin_host {

// Looks once at what `path` leads to and fills *d. Returns 0, or the failure
// number of a name that the bulletin may not be written to (5 for a file
// that may not be written), with as much of *d filled as was found. A name
// that cannot be looked at counts as not replaceable, so that openInPlace
// reports why.
int look(const std::string& path, Destination* d);

// Creates or empties `path` itself, taking over d->opened when the look
// left the name open.
int openInPlace(const std::string& path, Destination* d, HostFile* file);

// Closes what the look left open, unless openInPlace took it over.
void release(Destination* d);

// The results of createTemporary other than 0 and a failure number.
constexpr int kNameTaken = -1;    // another file has the name: try another
constexpr int kInPlaceOnly = -2;  // the bulletin can only be rewritten in place

// Creates the new file `temporary` for the bulletin at `d`, open for
// writing. It must be able to take the old file's place as the board had it:
// where it cannot be given the old file's owner, group and permission bits,
// or the directory takes no new name, it is not made (kInPlaceOnly).
int createTemporary(const std::string& temporary, const Destination& d,
                    HostFile* file);

// The directory part of `path` with its closing separator, or "" for a bare
// name in the current directory.
std::string directoryOf(const std::string& path);

// Bits that differ between processes and between moments: the process
// number and the clock.
uint64_t uniqueBits();

// Closes a temporary file, first flushing its text to the disk when
// `flush`. Returns the failure number of either step.
int closeTemporary(HostFile file, bool flush);

// Puts the closed file `temporary` in place of `target`, which existed when
// the bulletin was opened if `replacing`. Returns 0 or a failure number;
// on a failure `target` is as it was.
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
