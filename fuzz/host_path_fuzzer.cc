// The host path of a DOS name, against a small tree made at start in a
// temporary directory that stands for drive C:. Names come as an open hands
// them over (cut at a zero byte, at most 79 bytes) and start with a drive:
// a name without one is taken below C:\. A walk of a model of the tree gives
// the path expected: the exact spelling when it exists, else the first entry
// in byte order that equals the component but for the case of a-z, else the
// spelling as it stands for this component and every later one. ".." is
// left out, so that no name leads out of the tree.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/dos_name.h"
#include "platform/host_path.h"

namespace quillmar {
namespace {

std::string root;  // the directory of drive C:
std::vector<std::string> environment;  // the variables the mapping is given
// The model: each directory's entries, by its path relative to the root
// ("" for the root). Files and links have no entry here.
std::map<std::string, std::set<std::string>> tree;

void make(const std::string& relative, bool directory) {
  std::string path = root + "/" + relative;
  int rc = directory ? mkdir(path.c_str(), 0755) : close(open(path.c_str(), O_CREAT | O_WRONLY, 0644));
  check(rc == 0, "making the tree", path);
  size_t slash = relative.rfind('/');
  std::string parent = slash == std::string::npos ? "" : relative.substr(0, slash);
  tree[parent].insert(relative.substr(slash == std::string::npos ? 0 : slash + 1));
  if (directory) tree[relative];
}

char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool sameButCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace
}  // namespace quillmar

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace quillmar;
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quillmar-fuzz-XXXXXX").string();
  check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  root = pattern;
  for (const char* d : {"BBS", "bbs", "Bbs", "BBS/DATA", "BBS/data", "BBS/Data/", "bbs/x"}) {
    std::string name = d;
    if (name.back() == '/') name.pop_back();
    make(name, true);
  }
  for (const char* f : {"BBS/config.1", "BBS/CONFIG.1", "BBS/DATA/Lastcall.Dat",
                        "BBS/Data/LASTCALL.DAT", "bbs/config.1", "Top.Bbs", "\xE9t\xE9"})
    make(f, false);
  check(symlink("nowhere", (root + "/Link").c_str()) == 0, "making the link");
  tree[""].insert("Link");
  // Only drive C: has a host directory.
  environment = {"QUILLMAR_DRIVE_C=" + root};
  // Removed at exit; the fuzzer ends through exit() when its time is up.
  atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(quillmar::root, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmar;
  std::string name = openName(std::string(reinterpret_cast<const char*>(data), size));

  // The drive variable, a pure function of the first two bytes.
  std::string variable = driveVariable(name);
  bool hasDrive = name.size() >= 2 && name[1] == ':' &&
                  ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
  check(variable == (hasDrive ? "QUILLMAR_DRIVE_" + std::string(1, char(name[0] & ~0x20))
                              : std::string()),
        "the drive variable", name);

  if (!hasDrive) name = "C:\\" + name;
  std::vector<std::string> components;
  for (size_t at = 2; at < name.size();) {
    if (isSeparator(name[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < name.size() && !isSeparator(name[end])) ++end;
    components.push_back(name.substr(at, end - at));
    at = end;
  }
  for (const std::string& c : components)
    if (c == "..") return 0;

  std::string path;
  int rc = hostPath(name, environment, &path);
  if (fold(name[0]) != 'c') {
    check(rc == 3 && path.empty(), "a drive without its variable is a missing path", name);
    return 0;
  }
  check(rc == 0, "drive C: is mapped", name);

  std::string expected = root, relative;
  bool resolving = true;
  for (const std::string& c : components) {
    std::string spelling = c;
    if (resolving) {
      // Only a directory has entries, "." among them.
      auto dir = tree.find(relative);
      if (dir == tree.end()) {
        resolving = false;
      } else if (c != "." && !dir->second.count(c)) {
        std::string best;
        for (const std::string& entry : dir->second)
          if (sameButCase(entry, c)) {
            best = entry;
            break;  // the set is in byte order
          }
        if (best.empty()) resolving = false;
        else spelling = best;
      }
      if (resolving && c != ".") relative += (relative.empty() ? "" : "/") + spelling;
    }
    expected += "/" + spelling;
  }
  if (name.size() > 2 && isSeparator(name.back())) expected += "/";
  check(path == expected, "the host path", name + "\n got " + path + "\nwant " + expected);
  return 0;
}
