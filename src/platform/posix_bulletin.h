// Bulletin files on a POSIX host. A bulletin that is a regular file, or a
// name that does not exist yet, is written into a new temporary file in the
// same directory and put in place of the name only when it is closed: the
// readers on the board see the old bulletin or the whole new one, never a
// part, and a run that fails leaves the old one exactly as it was.
// Character devices, FIFOs and anything else are written directly, created
// or emptied as the name is opened.
#ifndef QUILLMAR_PLATFORM_POSIX_BULLETIN_H_
#define QUILLMAR_PLATFORM_POSIX_BULLETIN_H_

#include <cstddef>
#include <map>
#include <string>

namespace quillmar {

class BulletinFiles {
 public:
  BulletinFiles() = default;
  BulletinFiles(const BulletinFiles&) = delete;
  BulletinFiles& operator=(const BulletinFiles&) = delete;

  // Opens the bulletin at host path `path` for writing and returns its file
  // descriptor in *fd, or a failure number. The failures are those of
  // creating the name itself: 5 for a file that may not be written or a
  // directory, 3 for a missing directory, and so on; nothing is written
  // then. The temporary file, when there is one, is named "QMxxxxxx.TMP"
  // (six upper-case hexadecimal digits), unique in its directory.
  int create(const std::string& path, int* fd);

  // Whether `fd` is a bulletin whose text goes into a temporary file.
  bool replacing(int fd) const;
  // Records the outcome of a write to such a bulletin: `rc` the failure
  // number of the write, `wrote` of `size` bytes stored. A failed or short
  // write keeps the bulletin from being put in place.
  void noteWrite(int fd, int rc, size_t size, size_t wrote);
  // Closes such a bulletin: its text is flushed to the disk and the file
  // renamed over the bulletin's name, keeping the old file's permission
  // bits. On any failure, including one noted by noteWrite, the temporary
  // file is removed, the old bulletin stays, and the number is returned.
  int finish(int fd);
  // Closes and removes the temporary file of every bulletin not finished.
  void abandonAll();

 private:
  struct Replacement {
    std::string temporary;  // the file being written
    std::string target;     // the name it replaces, links followed
    int failure = 0;        // the first failed write, 0 while none
  };
  std::map<int, Replacement> open_;
};

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_POSIX_BULLETIN_H_
