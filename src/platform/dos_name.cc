/*
 * Joins and cuts DOS names by their byte limits, and derives from a drive prefix the name of the
 * variable that maps that drive.
 */
#include "platform/dos_name.h"

#include <algorithm>

#include "platform/environment.h"

namespace quillmar {

std::string joinName(std::string_view head, std::string_view tail) {
  std::string joined(head.substr(0, kShortStringCapacity));
  // The head was cut to 255 bytes first, so this subtraction cannot wrap below zero.
  joined.append(tail.substr(0, kShortStringCapacity - joined.size()));
  return joined;
}

std::string openName(std::string_view name) {
  // The zero byte is looked for before the cut to 79 bytes, so whichever comes first ends the
  // name.
  size_t zero = name.find('\0');
  if (zero != std::string_view::npos) name = name.substr(0, zero);
  return std::string(name.substr(0, kOpenNameLimit));
}

bool startsAtRoot(std::string_view dosName) {
  return !dosName.empty() && (dosName[0] == '\\' || dosName[0] == '/');
}

char driveLetter(std::string_view dosName) {
  if (dosName.size() < 2 || dosName[1] != ':') return 0;
  char letter = dosName[0];
  if (letter >= 'a' && letter <= 'z') letter = char(letter - 'a' + 'A');
  // A prefix that is no letter, as in "1:", counts as no drive.
  return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

std::string driveVariable(std::string_view dosName) {
  char letter = driveLetter(dosName);
  if (letter == 0) return std::string();
  return std::string(kDriveVariablePrefix) + letter;
}

}  // namespace quillmar
