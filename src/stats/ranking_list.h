// The ranking list: every caller of the tree, most seconds online first.
#ifndef QUILLMAR_STATS_RANKING_LIST_H_
#define QUILLMAR_STATS_RANKING_LIST_H_

#include "stats/caller_entry.h"
#include "stats/caller_tree.h"
#include "stats/entry_arena.h"
#include "stats/stats_limits.h"

namespace quillmar {

// The callers in the order of the ranking along link A. Its entries live
// in its arena and go with it.
struct RankingList {
  CallerEntry* head = nullptr;
  EntryArena arena;
};

// Moves every entry of `tree` into `list`, which is empty, in the order of
// the ranking:
//   - more seconds first, by the signed 32-bit value of `online`;
//   - equal seconds in the post-order of the tree (treePostOrder()).
// That is the list that inserting each entry, in the post-order of the
// tree, before the first entry with strictly fewer seconds would make. The
// list takes over the tree's arena and links the entries where they lie,
// so that tree and list never hold a caller twice and no entry moves;
// afterwards the tree is empty. The work is shared out over up to
// `threads` threads for a tree of `limits.parallelSortItems` entries or
// more; the list is the same. Running out of memory ends the run with
// failure 203.
void rankCallers(CallerTree& tree, RankingList& list, unsigned threads = 1,
                 const StatsLimits& limits = StatsLimits());

// Releases every entry of the list (all of which live in its arena); the
// list is empty afterwards.
void releaseEntries(RankingList& list);

}  // namespace quillmar

#endif  // QUILLMAR_STATS_RANKING_LIST_H_
