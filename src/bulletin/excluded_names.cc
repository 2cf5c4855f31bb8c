#include "bulletin/excluded_names.h"

#include <algorithm>

#include "platform/cp437.h"

namespace quillmar {

void ExcludedNames::addLines(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    names_.emplace(line);
    std::string asLogged;
    bool beyondAscii = std::any_of(line.begin(), line.end(),
                                   [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (beyondAscii && cp437FromUtf8Exactly(line, &asLogged)) names_.emplace(asLogged);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

}  // namespace quillmar
