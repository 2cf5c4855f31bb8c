// Replacing files on the real hosts: the bulletin, and quillmar-view's
// pages through writeWholeFile(). A file that is a disk file with one name,
// or a name that does not exist yet, is written into a new temporary file
// in the same directory and put in place of the name only when it is
// closed: the readers on the board see the old text or the whole new one,
// never a part, and a run that fails leaves the old one exactly as it was.
// The new file keeps what the old one had: owner, group, permission bits,
// extended attributes and the POSIX ACL (on Windows, ReplaceFile keeps its
// security, attributes and streams).
//
// A disk file that a new file cannot replace is rewritten in place: a file
// with more than one name (so that every name shows the new text), a file
// whose owner, group or attributes this file system or this user cannot
// give a new file, and a file in a directory that takes no new name. Its
// new text is held in memory until the close, and only then, with the
// space for it reserved, written over the old; a failure at any step
// leaves the old text. Everything else (character devices, pipes) is
// written directly.
//
// The files the run reads are recorded here as well, so that a bulletin is
// never written over one of the board's own files.
#ifndef QUILLMAR_PLATFORM_BULLETIN_FILES_H_
#define QUILLMAR_PLATFORM_BULLETIN_FILES_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bulletin_host.h"

namespace quillmar {

class BulletinFiles {
 public:
  // Every write, flush, reservation, attribute step and move goes through
  // `calls` (bulletin_host.h), which must outlive this.
  explicit BulletinFiles(const HostCalls& calls = bulletin_host::realCalls())
      : calls_(&calls) {}
  BulletinFiles(const BulletinFiles&) = delete;
  BulletinFiles& operator=(const BulletinFiles&) = delete;

  // Records that `file`, just opened as the DOS name `name`, is read by the
  // run. Every open of a board file goes through this.
  void noteRead(HostFile file, std::string_view name);

  // Opens the bulletin at host path `path` for writing and returns its file
  // in *file, or a failure number. The failures are those of creating the
  // name itself (5 for a file that may not be written or a directory, 3 for
  // a missing directory, and so on), and 5 when the name leads to a file
  // that noteRead recorded, under whatever name; nothing is written or
  // changed then. A temporary file, where one has a name, is named
  // "QMxxxxxx.TMP" (temporary_names.h); those that killed runs left in
  // the directory are removed first.
  int create(const std::string& path, HostFile* file);

  // The DOS name of the read file that the last create refused to write
  // over, or "" when it refused none.
  const std::string& refusedAs() const { return refusedAs_; }
  // The host's own error code (errno, or a Windows error code) of the last
  // failure that create or finish returned, for a message in the host's
  // words; 0 for a refusal of a board file.
  int hostError() const { return hostError_; }

  // Whether `file` is a bulletin whose text goes in place at finish: in a
  // temporary file, or in memory for a rewrite in place.
  bool replacing(HostFile file) const { return open_.count(file) != 0; }
  // Writes `size` bytes to `file`; *wrote receives the count stored, short
  // without an error only on a full disk. Returns 0 or the host's error.
  // A failed or short write to a bulletin keeps its text from being put in
  // place; any other file is written as it is.
  int write(HostFile file, const char* data, size_t size, size_t* wrote);
  // Closes such a bulletin: its text is flushed to the disk and put in
  // place of the bulletin's name. On any failure, including one of a
  // write, the old bulletin stays as it was (or, where only the last flush
  // failed, the new text stands whole), no temporary file is left, and the
  // number is returned. When `stopPending` says, once the text is on the
  // disk, that the process is to stop, that is a failure too, with 255.
  int finish(HostFile file, bool (*stopPending)() = nullptr);
  // Closes every bulletin not finished and throws its text away.
  void abandonAll();

 private:
  struct Replacement {
    std::string temporary;  // the file being written; "" for none or no name yet
    std::string target;     // the name it replaces, links followed
    bool replacing = false; // a file stood at `target` when it was opened
    bool inPlace = false;   // the old file itself is rewritten with `text`
    std::string text;       // the text of a rewrite in place, as written
    int failure = 0;        // the first failed write, 0 while none
  };
  struct ReadFile {
    FileIdentity identity;
    std::string name;  // the DOS name it was opened as
  };

  // Writes the bulletin at `d` through a temporary file. Returns 0,
  // a failure number, or bulletin_host::kInPlaceOnly.
  int createReplacement(const Destination& d, HostFile* file);
  // Notes the host's `error` of a step on `path` and returns its failure
  // number; 0 for 0.
  int failed(int error, const std::string& path);

  const HostCalls* calls_;
  std::map<HostFile, Replacement> open_;
  std::vector<ReadFile> read_;
  std::string refusedAs_;
  int hostError_ = 0;
};

// Writes `content` as the file `path` (a host path), the way a bulletin is
// written, and closes it. Returns 0 or the failure number of the step that
// failed, with the host's own error code of it in *hostError. `calls` as
// for BulletinFiles.
int writeWholeFile(const std::string& path, std::string_view content, int* hostError,
                   const HostCalls& calls = bulletin_host::realCalls());

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_BULLETIN_FILES_H_
