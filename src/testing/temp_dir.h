// A temporary folder for the tests that use real files: made fresh and
// empty, and removed with everything in it when the object goes.
#ifndef QUILLMAR_TESTING_TEMP_DIR_H_
#define QUILLMAR_TESTING_TEMP_DIR_H_

#include <string>

namespace quillmar {

class TempDir {
 public:
  // Throws std::runtime_error when no folder can be made.
  TempDir();
  // Removes the folder and all in it, after giving back the write and
  // search rights a test took away from a folder inside.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `relative` below the folder.
  std::string at(const std::string& relative) const { return path_ + "/" + relative; }
  // Writes `content` to `relative`, making the folders on the way; throws
  // std::runtime_error when it cannot.
  void write(const std::string& relative, const std::string& content) const;
  void makeDirectory(const std::string& relative) const;

 private:
  std::string path_;
};

}  // namespace quillmar

#endif  // QUILLMAR_TESTING_TEMP_DIR_H_
