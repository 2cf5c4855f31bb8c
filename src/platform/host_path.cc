#include "platform/dos_name.h"
#include "platform/host_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include "platform/environment.h"

namespace quillmar {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char foldCase(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Only the ASCII letters are folded: DOS code pages put other letters above
// 127 in ways a host file system does not share, so those bytes must match
// exactly.
bool sameButCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  }
  return true;
}

std::string joinPath(const std::string& dir, std::string_view component) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  path += component;
  return path;
}

// The spelling under which `component` stands in `dir` ("" for the current
// directory), or empty when nothing there matches it.
std::string findEntry(const std::string& dir, std::string_view component) {
  // The exact spelling first: it wins over any other match, and it is also
  // the only way through a directory that may be searched but not listed.
  // lstat, so that a link that leads nowhere still counts as the entry it is.
  struct stat st;
  if (lstat(joinPath(dir, component).c_str(), &st) == 0) {
    return std::string(component);
  }
  DIR* listing = opendir(dir.empty() ? "." : dir.c_str());
  if (listing == nullptr) return std::string();
  // The listing comes in no useful order, so the first in byte order is
  // picked by comparison; std::string compares its bytes as unsigned.
  std::string best;
  while (const dirent* entry = readdir(listing)) {
    std::string_view name = entry->d_name;
    if (sameButCase(name, component) && (best.empty() || name < best)) {
      best = name;
    }
  }
  closedir(listing);
  return best;
}

}  // namespace

int hostPath(std::string_view dosName, const std::vector<std::string>& environment,
             std::string* path) {
  path->clear();
  std::string_view rest = dosName;
  std::string variable = driveVariable(dosName);
  if (!variable.empty()) {
    // There is no current directory per drive here, so "X:dir" counts from
    // the drive's root just as "X:\dir" does.
    std::string root = hostVariable(environment, variable);
    if (root.empty()) return 3;
    // The path is empty here, so appending is assigning; g++ 12 warns
    // falsely (-Wrestrict) about the replace inside an assignment.
    path->append(root);
    rest.remove_prefix(2);
  } else if (!rest.empty() && isSeparator(rest.front())) {
    *path += '/';
  }

  bool resolving = true;
  size_t start = 0;
  while (start < rest.size()) {
    if (isSeparator(rest[start])) {
      ++start;
      continue;
    }
    size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    std::string_view component = rest.substr(start, end - start);
    std::string spelling;
    if (resolving) spelling = findEntry(*path, component);
    // Past a component that matches nothing there is no directory to look
    // in: the rest keeps its spelling.
    if (spelling.empty()) {
      resolving = false;
      spelling = component;
    }
    *path = joinPath(*path, spelling);
    start = end;
  }
  if (!rest.empty() && isSeparator(rest.back()) && !path->empty() &&
      path->back() != '/') {
    *path += '/';
  }
  return 0;
}

}  // namespace quillmar
