#include "platform/environment.h"

#include "platform/dos_name.h"

namespace quillmar {
namespace {

char upperCase(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// Whether `entry` is "NAME=...", for the `wanted` "NAME=".
bool entryIs(const std::string& entry, std::string_view wanted, bool foldCase) {
  if (entry.size() < wanted.size()) return false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    char a = entry[i], b = wanted[i];
    if (foldCase ? upperCase(a) != upperCase(b) : a != b) return false;
  }
  return true;
}

// The value of the first entry that is `wanted` ("NAME="), or empty.
std::string_view valueOf(const std::vector<std::string>& entries, std::string_view wanted,
                         bool foldCase) {
  for (const std::string& entry : entries)
    if (entryIs(entry, wanted, foldCase))
      return std::string_view(entry).substr(wanted.size());
  return std::string_view();
}

}  // namespace

std::string lookupEnvironment(Platform& platform, std::string_view name) {
  std::string wanted(name.substr(0, 31));
  for (char& c : wanted) c = upperCase(c);
  wanted += '=';
  // The "=" takes part in the match, so DESIREX= is not DESIRE=; the
  // environment's side is not case-folded.
  std::vector<std::string> entries = platform.environment();
  return std::string(valueOf(entries, wanted, false).substr(0, kShortStringCapacity));
}

std::string hostVariable(const std::vector<std::string>& entries, std::string_view name) {
#ifdef _WIN32
  constexpr bool kFoldCase = true;
#else
  constexpr bool kFoldCase = false;
#endif
  std::string wanted(name);
  wanted += '=';
  return std::string(valueOf(entries, wanted, kFoldCase));
}

}  // namespace quillmar
