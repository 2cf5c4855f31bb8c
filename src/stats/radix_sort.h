// A stable least-significant-digit radix sort on a 64-bit key, for the
// sorts of the ranking: linear in the number of items whatever their order,
// and shared out over threads for many items.
#ifndef QUILLMAR_STATS_RADIX_SORT_H_
#define QUILLMAR_STATS_RADIX_SORT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "failure/fatal.h"
#include "stats/workers.h"

namespace quillmar {

// An allocator that leaves the items a vector is resized to uninitialized
// where their type allows: the sort's arrays are written in full before
// they are read, and zeroing them first, on one thread, would also take
// every fresh page of them there, one after another, rather than on the
// threads that fill them.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

// Sorts `items` stably by the bits of key(item) from `lowBit` to 63, eight
// bits at a time; items equal in those bits keep their order. A digit that
// all items share costs only its counting pass. Uses a buffer as large as
// `items`; running out of memory for it ends the run with 203. With
// `threads` above 1 and `parallelItems` items or more, each pass counts and
// moves the items of one part per thread; the order is the same. Fewer
// items than a digit has values (and than `parallelItems`) are sorted by
// inserting each by its key instead, stably as well: into the same order.
template <typename T, typename Allocator, typename Key>
void radixSort(std::vector<T, Allocator>& items, Key key, int lowBit, unsigned threads,
               size_t parallelItems) {
  if (items.size() < 2) return;
  const size_t n = items.size();
  if (n < 256 && n < parallelItems) {
    // By insertion, which keeps equal keys in order and needs no buffer.
    for (size_t i = 1; i < n; ++i) {
      T item = items[i];
      const uint64_t k = key(item) >> lowBit;
      size_t j = i;
      for (; j > 0 && key(items[j - 1]) >> lowBit > k; --j) items[j] = items[j - 1];
      items[j] = item;
    }
    return;
  }
  size_t parts = threads > 1 && n >= parallelItems ? threads : 1;
  // Of the items' own kind, to be swapped with them after each pass.
  std::vector<T, Allocator> buffer;
  std::vector<size_t> counts;
  try {
    buffer.resize(n);
    counts.resize(parts * 256);
  } catch (const std::bad_alloc&) {
    fatalIoFailure(203);
  }
  auto first = [&](size_t part) { return n * part / parts; };
  for (int shift = lowBit; shift < 64; shift += 8) {
    auto count = [&](size_t part) {
      size_t* c = &counts[part * 256];
      std::memset(c, 0, 256 * sizeof *c);
      // The bounds are taken once: the stores through `c` could, for all
      // the compiler knows, change what they are computed from.
      const size_t end = first(part + 1);
      for (size_t i = first(part); i < end; ++i) ++c[(key(items[i]) >> shift) & 0xFF];
    };
    runEach(threads, parts, count);
    // A digit that all items share is the first item's.
    const size_t firstDigit = (key(items[0]) >> shift) & 0xFF;
    size_t withFirst = 0;
    for (size_t p = 0; p < parts; ++p) withFirst += counts[p * 256 + firstDigit];
    if (withFirst == n) continue;
    // The start of each digit of each part: digits in order, and within a
    // digit the parts in order, which keeps the sort stable.
    size_t start = 0;
    for (size_t d = 0; d < 256; ++d) {
      for (size_t p = 0; p < parts; ++p) {
        size_t c = counts[p * 256 + d];
        counts[p * 256 + d] = start;
        start += c;
      }
    }
    auto move = [&](size_t part) {
      size_t* c = &counts[part * 256];
      const size_t end = first(part + 1);
      for (size_t i = first(part); i < end; ++i)
        buffer[c[(key(items[i]) >> shift) & 0xFF]++] = items[i];
    };
    runEach(threads, parts, move);
    items.swap(buffer);
  }
}

}  // namespace quillmar

#endif  // QUILLMAR_STATS_RADIX_SORT_H_
