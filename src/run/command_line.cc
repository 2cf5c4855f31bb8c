#include "run/command_line.h"

namespace quillmar {

std::vector<std::string> splitArguments(std::string_view tail) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) <= 32) ++i;
    size_t start = i;
    while (i < tail.size() && static_cast<unsigned char>(tail[i]) > 32) ++i;
    if (i > start) args.emplace_back(tail.substr(start, i - start));
  }
  return args;
}

}  // namespace quillmar
