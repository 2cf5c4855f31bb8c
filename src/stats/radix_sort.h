// A stable least-significant-digit radix sort on a 64-bit key, for the
// sorts of the ranking: linear in the number of items whatever their order.
#ifndef QUILLMAR_STATS_RADIX_SORT_H_
#define QUILLMAR_STATS_RADIX_SORT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillmar {

// Sorts `items` stably by the bits of key(item) from `lowBit` to 63, eight
// bits at a time; items equal in those bits keep their order. A digit that
// all items share costs only its counting pass. Uses a buffer as large as
// `items`.
template <typename T, typename Key>
void radixSort(std::vector<T>& items, Key key, int lowBit = 0) {
  if (items.size() < 2) return;
  std::vector<T> buffer(items.size());
  for (int shift = lowBit; shift < 64; shift += 8) {
    size_t count[256] = {};
    for (const T& item : items) ++count[(key(item) >> shift) & 0xFF];
    if (count[(key(items[0]) >> shift) & 0xFF] == items.size()) continue;
    size_t start = 0;
    for (size_t& c : count) {
      size_t n = c;
      c = start;
      start += n;
    }
    for (const T& item : items) buffer[count[(key(item) >> shift) & 0xFF]++] = item;
    items.swap(buffer);
  }
}

}  // namespace quillmar

#endif  // QUILLMAR_STATS_RADIX_SORT_H_
