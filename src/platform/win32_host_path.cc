// The DOS-name mapping on Windows. Drive letters, backslashes and letter
// case mean there what they meant under DOS, so a name is used as it stands;
// only a drive that QUILLMAR_DRIVE_X maps (the emulator's C: is usually a
// folder on the host's disk) is replaced by its folder. A drive without the
// variable is the host's own drive of that letter.
#include "platform/dos_name.h"
#include "platform/host_path.h"

#include "platform/environment.h"

namespace quillmar {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

int hostPath(std::string_view dosName, const std::vector<std::string>& environment,
             std::string* path) {
  std::string variable = driveVariable(dosName);
  std::string root = variable.empty() ? std::string() : hostVariable(environment, variable);
  if (root.empty()) {
    *path = dosName;
    return 0;
  }
  // The folder stands for the drive's root, so "X:dir" counts from there
  // just as "X:\dir" does; one separator joins the two.
  *path = root;
  std::string_view rest = dosName.substr(2);
  if (rest.empty()) return 0;
  bool rootEnds = !path->empty() && isSeparator(path->back());
  if (isSeparator(rest.front()) && rootEnds) rest.remove_prefix(1);
  if (!rest.empty() && !isSeparator(rest.front()) && !rootEnds) *path += '\\';
  *path += rest;
  return 0;
}

}  // namespace quillmar
