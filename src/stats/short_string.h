// A text of at most N bytes held with a one-byte length, as the BBS stores
// its names and places. Storing a longer text keeps its first N bytes.
#ifndef QUILLMAR_STATS_SHORT_STRING_H_
#define QUILLMAR_STATS_SHORT_STRING_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillmar {

template <size_t N>
struct ShortString {
  static_assert(N <= 255, "a one-byte length holds at most 255");
  uint8_t length = 0;
  char bytes[N];

  void assign(std::string_view text) {
    length = static_cast<uint8_t>(std::min(text.size(), N));
    std::memcpy(bytes, text.data(), length);
  }
  std::string_view view() const { return std::string_view(bytes, length); }
};

// Byte-wise comparison as unsigned values over the shorter length; a proper
// prefix is the smaller. Returns <0, 0 or >0. No case folding.
inline int compareShort(std::string_view a, std::string_view b) {
  size_t common = std::min(a.size(), b.size());
  int c = common ? std::memcmp(a.data(), b.data(), common) : 0;
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace quillmar

#endif  // QUILLMAR_STATS_SHORT_STRING_H_
