// The per-caller record of the caller tree.
#ifndef QUILLMAR_STATS_CALLER_ENTRY_H_
#define QUILLMAR_STATS_CALLER_ENTRY_H_

#include <cstdint>
#include <cstring>

#include "stats/short_string.h"

namespace quillmar {

// What a merge (mergeCall() below) reads and writes (the name, the
// last-time text, the seconds) lies in the first 44 bytes, so that it takes
// one cache line where the entry starts on one and two at most; the
// location, written once, follows.
struct CallerEntry {
  ShortString<30> name;      // the key of the tree
  ShortString<8> lasttime;   // from the last call of this name in file order
  int32_t online = 0;        // seconds, summed with 32-bit wrap-around
  ShortString<30> location;  // from the first call of this name
};
static_assert(sizeof(CallerEntry) == 76, "the entries of a board take 76 bytes each");

// Merges calls of one name into the entry of that name, the one rule for a
// record, for a stretch's entry and for a stretch's gain alike: `seconds`
// added with 32-bit wrap-around, the last-time text taken whole (`length`
// bytes, of the 8 at `lasttime`, count), and `onlineSum` moved as the
// entry's seconds moved.
[[gnu::always_inline]] inline void mergeCall(CallerEntry& entry, uint32_t seconds,
                                             size_t length, const void* lasttime,
                                             int64_t& onlineSum) {
  int32_t before = entry.online;
  entry.online = static_cast<int32_t>(static_cast<uint32_t>(before) + seconds);
  onlineSum += int64_t(entry.online) - before;
  entry.lasttime.length = uint8_t(length);
  std::memcpy(entry.lasttime.bytes, lasttime, sizeof entry.lasttime.bytes);
}

}  // namespace quillmar

#endif  // QUILLMAR_STATS_CALLER_ENTRY_H_
