// The tree of one stretch of the log, made to be combined with the trees of
// the stretches before it (see combined_tree.h).
#ifndef QUILLMAR_STATS_STRETCH_TREE_H_
#define QUILLMAR_STATS_STRETCH_TREE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stats/caller_tree.h"
#include "stats/last_call_record.h"

namespace quillmar {

// A caller tree of the stretch's records and what combining it needs
// besides. Whether an over-long name's entry is the oldest of its 30 bytes
// is decided only when the trees are combined, so those entries are not in
// `tree`'s index; `hashes` holds the hash of every entry of `tree` and
// `overlong` the ids of the entries made by over-long names, both in
// creation order. A default-constructed one is the empty stretch.
struct StretchTree {
  CallerTree tree;
  std::vector<uint32_t> hashes;
  std::vector<uint32_t> overlong;
};

// addCall() and addCalls() of caller_tree.h for a stretch's tree: the same
// merge, an over-long name's entry left out of the index, and the lists
// kept. Made in caller_tree.cc, beside the merge they share.
void addCall(StretchTree& stretch, const LastCallRecord& record);
void addCalls(StretchTree& stretch, const unsigned char* records, size_t count);

}  // namespace quillmar

#endif  // QUILLMAR_STATS_STRETCH_TREE_H_
