// The per-caller record of the caller tree.
#ifndef QUILLMAR_STATS_CALLER_ENTRY_H_
#define QUILLMAR_STATS_CALLER_ENTRY_H_

#include <cstdint>

#include "stats/short_string.h"

namespace quillmar {

// What a merge of a record reads and writes (the name, the last-time text,
// the seconds) lies in the first 44 bytes, so that it takes one cache line
// where the entry starts on one and two at most; the location, written
// once, follows.
struct CallerEntry {
  ShortString<30> name;      // the key of the tree
  ShortString<8> lasttime;   // from the last call of this name in file order
  int32_t online = 0;        // seconds, summed with 32-bit wrap-around
  ShortString<30> location;  // from the first call of this name
};
static_assert(sizeof(CallerEntry) == 76, "the entries of a board take 76 bytes each");

}  // namespace quillmar

#endif  // QUILLMAR_STATS_CALLER_ENTRY_H_
