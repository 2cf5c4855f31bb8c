/*
 * Makes a uniquely named folder under the system's temporary path, fills it on request and deletes
 * it in the destructor.
 */
#include "testing/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quillmar {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quillmar-test-XXXXXX").string();
  // mkdtemp() writes the chosen name over the X's in place, so it needs the string's own buffer.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Each folder gets its rights back before the iterator moves on and opens it. Links are left out
// because chmod() follows them and would change a folder outside.
TempDir::~TempDir() {
  std::error_code ignored;
  // remove_all cannot empty a folder it may not write or search.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
      chmod(entry.path().c_str(), 0755);
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& relative, const std::string& content) const {
  std::filesystem::path file = at(relative);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), std::streamsize(content.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void TempDir::makeDirectory(const std::string& relative) const {
  std::filesystem::create_directories(at(relative));
}

}  // namespace quillmar
