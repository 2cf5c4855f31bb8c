// The per-caller record shared by the caller tree and the ranking list.
#ifndef QUILLMAR_STATS_CALLER_ENTRY_H_
#define QUILLMAR_STATS_CALLER_ENTRY_H_

#include <cstdint>

#include "stats/short_string.h"

namespace quillmar {

struct CallerEntry {
  ShortString<30> name;      // the key of the tree
  ShortString<30> location;  // from the first call of this name
  int32_t online = 0;        // seconds, summed with 32-bit wrap-around
  ShortString<8> lasttime;   // from the last call of this name in file order
  CallerEntry* linkA = nullptr;  // tree: smaller names; list: the next entry
  CallerEntry* linkB = nullptr;  // tree: greater names; list: always empty
};

// The callers in descending order of `online` along link A.
struct RankingList {
  CallerEntry* head = nullptr;
};

}  // namespace quillmar

#endif  // QUILLMAR_STATS_CALLER_ENTRY_H_
