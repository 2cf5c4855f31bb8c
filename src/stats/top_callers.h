// The ranking of the callers, most seconds online first, as far as the
// bulletin's rows need it.
#ifndef QUILLMAR_STATS_TOP_CALLERS_H_
#define QUILLMAR_STATS_TOP_CALLERS_H_

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "stats/caller_entry.h"
#include "stats/caller_tree.h"
#include "stats/stats_limits.h"

namespace quillmar {

// Whether a caller of this name takes no row; an empty test leaves no one
// out. Called from several threads at once.
using NameTest = std::function<bool(std::string_view name)>;

// The first `rows` callers of the ranking whose names `excluded` does not
// hold, fewer when the tree has fewer. The ranking is:
//   - more seconds first, by the signed 32-bit value of `online`;
//   - equal seconds in the post-order of the tree (tree_order.h).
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

#endif  // QUILLMAR_STATS_TOP_CALLERS_H_
