// Building the BBS's files for tests: log records and node configuration
// blocks, byte for byte as the BBS writes them.
#ifndef QUILLMAR_TESTING_TEST_BOARD_H_
#define QUILLMAR_TESTING_TEST_BOARD_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "run/banner.h"

namespace quillmar {

// One 170-byte log record. A length of -1 means the text's own length; any
// other value is stored as the length byte as it stands.
inline std::string makeRecord(std::string_view name, std::string_view location,
                              int32_t online, std::string_view lasttime = "12:00:00",
                              int nameLength = -1, int lasttimeLength = -1) {
  std::string r(170, '\0');
  auto put = [&r](size_t at, std::string_view text, size_t width, int length) {
    r[at] = char(length < 0 ? text.size() : size_t(length));
    r.replace(at + 1, std::min(text.size(), width), text.substr(0, width));
  };
  put(1, name, 30, nameLength);
  put(32, location, 30, -1);
  put(63, lasttime, 8, lasttimeLength);
  auto v = static_cast<uint32_t>(online);
  for (int i = 0; i < 4; ++i) r[166 + i] = char((v >> (8 * i)) & 0xFF);
  return r;
}

// A node configuration file of `size` bytes with `directory` at offset 174.
inline std::string makeConfig(std::string_view directory, size_t size = 10000) {
  std::string block(std::max<size_t>(size, 175 + directory.size()), 'x');
  block[174] = char(directory.size());
  block.replace(175, directory.size(), directory);
  block.resize(size);
  return block;
}

// The five banner lines as the console shows them.
inline std::string bannerText() {
  std::string text;
  for (std::string_view line : kBannerLines) (text += line) += "\r\n";
  return text;
}

}  // namespace quillmar

#endif  // QUILLMAR_TESTING_TEST_BOARD_H_
