// The orders of the caller tree once the log is read: its post-order, of
// all of its entries or of some, derived from the entries' names and their
// order of creation, since the tree's shape is never built (caller_tree.h);
// the grand total, which is summed in that order; and the ranking of the
// callers, as far as the bulletin's rows need it, whose ties go in it.
#ifndef QUILLMAR_STATS_TREE_ORDER_H_
#define QUILLMAR_STATS_TREE_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "stats/caller_entry.h"
#include "stats/caller_tree.h"
#include "stats/stats_limits.h"

namespace quillmar {

// The ids of the entries in the post-order of the tree: the subtree at link
// A, the subtree at link B, then the entry. Costs one sort by name, shared
// out over up to `threads` threads for a tree of `parallelItems` entries or
// more. Running out of memory ends the run with 203.
std::vector<uint32_t> treePostOrder(const CallerTree& tree, unsigned threads = 1,
                                    size_t parallelItems = 0);

// `ids`, some of the tree's entries, each once, in the order in which the
// post-order of the tree visits them. Costs a sort of `ids` by name and,
// unless they are all of the tree, a walk over the entries in creation
// order, each placed among `ids` by name, until what lies between each
// two neighbours is known as far as their order needs it (at most the
// whole tree); the walk is shared out over up to `threads` threads for a
// tree of `parallelItems` entries or more, and the order is the same.
// Running out of memory ends the run with 203.
std::vector<uint32_t> postOrderOf(const CallerTree& tree, std::vector<uint32_t> ids,
                                  unsigned threads = 1, size_t parallelItems = 0);

// The grand total: the `online` seconds of every entry added one by one as
// doubles, from 0.0, in the post-order of the tree. 0.0 for an empty tree.
double sumOnline(const CallerTree& tree);

// Whether a caller of this name takes no row; an empty test leaves no one
// out. Called from several threads at once.
using NameTest = std::function<bool(std::string_view name)>;

// The first `rows` callers of the ranking whose names `excluded` does not
// hold, fewer when the tree has fewer. The ranking is:
//   - more seconds first, by the signed 32-bit value of `online`;
//   - equal seconds in the post-order of the tree (above).
// That is the order that inserting each entry, in the post-order of the
// tree, before the first entry with strictly fewer seconds would make; an
// excluded caller keeps its place in it and only takes no row. The entries
// stay the tree's, where they lie; the name index may be released, as it
// is done with. The walks over the entries are shared out over up to
// `threads` threads for a tree of `limits.parallelSortItems` entries or
// more; the callers are the same. Running out of memory ends the run with
// failure 203.
std::vector<const CallerEntry*> topCallers(CallerTree& tree, size_t rows,
                                           const NameTest& excluded = NameTest(),
                                           unsigned threads = 1,
                                           const StatsLimits& limits = StatsLimits());

}  // namespace quillmar

#endif  // QUILLMAR_STATS_TREE_ORDER_H_
