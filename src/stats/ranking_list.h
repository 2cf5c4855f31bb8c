// The ranking list: the callers in descending order of seconds online, equal
// values in the order of insertion.
#ifndef QUILLMAR_STATS_RANKING_LIST_H_
#define QUILLMAR_STATS_RANKING_LIST_H_

#include "stats/caller_entry.h"
#include "stats/caller_tree.h"
#include "stats/stats_limits.h"

namespace quillmar {

// Moves every entry of `tree` into `list` so that the list stands as
// inserting a copy of each entry with insertRanked(), in the post-order of
// the tree, from the head would make it. Into an empty list the entries are
// ranked by two sorts and linked where they lie: the list takes over the
// tree's arena, so tree and list never hold a caller twice and no entry
// moves. Afterwards the tree is empty. The sorts and the linking are shared
// out over up to `threads` threads for a tree of `limits.parallelSortItems`
// entries or more; the list is the same. Running out of memory ends the run
// with failure 203.
void rankCallers(CallerTree& tree, RankingList& list, unsigned threads = 1,
                 const StatsLimits& limits = StatsLimits());

// Puts a fresh copy of `entry` (links empty), made in `arena`, into the
// list at or after `place` (the head, or link A of a list entry): before
// the first entry with fewer seconds, behind every entry with as many or
// more. Walks the list from `place`; rankCallers() uses it for a list that
// already holds entries. Running out of memory ends the run with failure
// 203.
void insertRanked(const CallerEntry& entry, CallerEntry*& place, EntryArena& arena);

// Releases every entry of the list (all of which live in its arena); the
// list is empty afterwards.
void releaseEntries(RankingList& list);

}  // namespace quillmar

#endif  // QUILLMAR_STATS_RANKING_LIST_H_
