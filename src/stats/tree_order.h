// The post-order of the caller tree, of all of its entries or of some,
// derived from the entries' names and their order of creation, since the
// tree's shape is never built (caller_tree.h); and the grand total, which
// is summed in that order.
#ifndef QUILLMAR_STATS_TREE_ORDER_H_
#define QUILLMAR_STATS_TREE_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stats/caller_tree.h"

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

}  // namespace quillmar

#endif  // QUILLMAR_STATS_TREE_ORDER_H_
