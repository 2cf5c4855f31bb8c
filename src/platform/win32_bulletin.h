// Bulletin files on Windows. A bulletin that is a disk file, or a name that
// does not exist yet, is written into a new temporary file in the same
// directory and moved over the name only when it is closed: the readers on
// the board see the old bulletin or the whole new one, never a part, and a
// run that fails leaves the old one exactly as it was. Character devices
// (NUL, CON, a printer port), pipes and a file with more than one name are
// written directly.
#ifndef QUILLMAR_PLATFORM_WIN32_BULLETIN_H_
#define QUILLMAR_PLATFORM_WIN32_BULLETIN_H_

#include <cstddef>
#include <map>
#include <string>

namespace quillmar {

// Windows handles are pointers; this header keeps <windows.h> to itself.
using NativeHandle = void*;

class Win32BulletinFiles {
 public:
  Win32BulletinFiles() = default;
  Win32BulletinFiles(const Win32BulletinFiles&) = delete;
  Win32BulletinFiles& operator=(const Win32BulletinFiles&) = delete;

  // Opens the bulletin at host path `path` for writing and returns its
  // handle in *file, or a failure number. The failures are those of
  // creating the name itself: 5 for a read-only file or a directory, 3 for a
  // missing directory, and so on; nothing is written then. The temporary
  // file, when there is one, is named "QMxxxxxx.TMP" (six upper-case
  // hexadecimal digits) and is new in its directory.
  int create(const std::string& path, NativeHandle* file);

  // Whether `file` is a bulletin whose text goes into a temporary file.
  bool replacing(NativeHandle file) const;
  // Records the outcome of a write to such a bulletin: `rc` the failure
  // number of the write, `wrote` of `size` bytes stored. A failed or short
  // write keeps the bulletin from being put in place.
  void noteWrite(NativeHandle file, int rc, size_t size, size_t wrote);
  // Closes such a bulletin: its text is flushed to the disk and the file
  // moved over the bulletin's name. On any failure, including one noted by
  // noteWrite, the temporary file is deleted, the old bulletin stays, and
  // the number is returned.
  int finish(NativeHandle file);
  // Closes and deletes the temporary file of every bulletin not finished.
  void abandonAll();

 private:
  struct Replacement {
    std::string temporary;  // the file being written
    std::string target;     // the name it replaces
    int failure = 0;        // the first failed write, 0 while none
  };
  std::map<NativeHandle, Replacement> open_;
};

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_WIN32_BULLETIN_H_
