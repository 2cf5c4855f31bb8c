// The caller tree: one CallerEntry per distinct caller name, merged from the
// last-callers log record by record, and the grand total of seconds online.
//
// The tree is the unbalanced binary search tree keyed by name that inserting
// the entries in order of creation builds (smaller names at link A, greater
// at link B, the root made from the first record). Only the order of the
// later walks depends on its shape, so the shape is never built: a hash
// index on the name finds the entry a record merges into, and the order of
// the walks is derived, after the log has been read, by treePostOrder().
// The entries' links stay empty while they belong to the tree.
#ifndef QUILLMAR_STATS_CALLER_TREE_H_
#define QUILLMAR_STATS_CALLER_TREE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "stats/caller_entry.h"
#include "stats/entry_arena.h"
#include "stats/last_call_record.h"
#include "stats/name_index.h"

namespace quillmar {

// An entry that a later merge took in marks its name length so; no name is
// longer than 30 bytes.
constexpr uint8_t kMergedAway = 0xFF;

// Owner of its entries. A default-constructed tree is the empty tree.
struct CallerTree {
  // Every entry in order of creation; the first is the root. Entries marked
  // kMergedAway are not part of the tree.
  EntryArena arena;
  // The name index, split by the top `partitionBits` bits of the name's hash
  // so that the parts can be filled side by side.
  std::vector<NameIndex> index;
  int partitionBits = 0;
  // The number of entries of the tree.
  size_t size = 0;
  // The sum of every entry's `online`, each taken as its 32-bit value.
  int64_t onlineSum = 0;

  // A tree of one stretch of the log, to be combined with the trees of the
  // stretches before it (see combined_tree.h). Its over-long names are not
  // indexed, since whether they are the oldest of their bytes is decided
  // only when the trees are combined; `hashes` holds every entry's hash and
  // `overlong` the ids of the entries made by over-long names, both in
  // creation order.
  bool stretch = false;
  std::vector<uint32_t> hashes;
  std::vector<uint32_t> overlong;
};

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

// Merges `count` records lying one after another at `records` into the
// tree, as addCall() on each in turn does; looks up several names ahead, so
// that the lookups wait for memory side by side.
void addCalls(CallerTree& tree, const unsigned char* records, size_t count);

// Sizes the index for about `names` names, so that it need not grow while
// the log is read. Optional. Running out of memory ends the run with 203.
void reserveNames(CallerTree& tree, size_t names);

// Merges one record into the tree: a new entry for a new name, otherwise the
// seconds added (32-bit wrap-around) and the last-time text replaced. A name
// whose length byte exceeds 30 never merges: it always makes a new entry
// holding its first 30 bytes, placed after every entry with those bytes.
// Running out of memory ends the run with failure 203.
void addCall(CallerTree& tree, const LastCallRecord& record);

// The grand total: the `online` seconds of every entry added one by one as
// doubles, from 0.0, in the post-order of the tree. 0.0 for an empty tree.
double sumOnline(const CallerTree& tree);

// The ids of the tree's entries in creation order.
std::vector<uint32_t> creationOrder(const CallerTree& tree);

// The ids of the entries in the post-order of the tree: the subtree at link
// A, the subtree at link B, then the entry. Costs one sort by name, shared
// out over up to `threads` threads for a tree of `parallelItems` entries or
// more. Running out of memory ends the run with 203.
std::vector<uint32_t> treePostOrder(const CallerTree& tree, unsigned threads = 1,
                                    size_t parallelItems = 0);

}  // namespace quillmar

#endif  // QUILLMAR_STATS_CALLER_TREE_H_
