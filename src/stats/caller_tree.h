// The caller tree: one CallerEntry per distinct caller name, merged from the
// last-callers log record by record, and the grand total of seconds online.
//
// The tree is the unbalanced binary search tree keyed by name that inserting
// the entries in order of creation builds (smaller names at link A, greater
// at link B, the root made from the first record). Only the order of the
// later walks depends on its shape, so the shape is never built: a hash
// index on the name finds the entry a record merges into, and the order of
// the walks is derived, after the log has been read (tree_order.h).
#ifndef QUILLMAR_STATS_CALLER_TREE_H_
#define QUILLMAR_STATS_CALLER_TREE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "stats/caller_entry.h"
#include "stats/entry_arena.h"
#include "stats/last_call_record.h"
#include "stats/name_index.h"

namespace quillmar {

// An entry that a later merge took in marks its name length so; no name is
// longer than 30 bytes.
constexpr uint8_t kMergedAway = 0xFF;

// Whether an entry of a tree's arena belongs to the tree.
inline bool inTree(const CallerEntry& entry) { return entry.name.length != kMergedAway; }

// Owner of its entries. A default-constructed tree is the empty tree.
//
// What holds between the calls below:
//   - `size` is the number of entries of the arena that are in the tree
//     (not marked kMergedAway);
//   - `onlineSum` is the sum of those entries' `online`, each taken as its
//     32-bit value;
//   - the index names, for each name, the oldest entry that holds it; the
//     later entries of an over-long name's 30 bytes are not indexed (nor,
//     in a stretch's tree, any entry of an over-long name: StretchTree).
//
// Entries marked kMergedAway are left where they lie when trees of
// stretches are combined (combined_tree.h): each round but the last is
// compacted after, so that the gains of the next stay as short as the
// tree, but the tree the last round leaves keeps them, and every walk over
// the arena skips them. Compacting that tree would copy every entry of the
// last round's stretches once more, and rewrite the index, to spare the
// walks after the read (the post-order of the ranking, or of the total) a
// test of one byte of each entry they read anyway; on a board of callers
// who call once it would copy nearly the whole tree.
struct CallerTree {
  // Every entry in order of creation; the first is the root.
  EntryArena arena;
  // The name index, split by the top `partitionBits` bits of the name's hash
  // so that the parts can be filled side by side.
  std::vector<NameIndex> index;
  int partitionBits = 0;
  size_t size = 0;
  int64_t onlineSum = 0;
};

// The part of an index split by the top `partitionBits` bits of the hash
// that holds the names of `hash`.
inline size_t partOfHash(uint32_t hash, int partitionBits) {
  return partitionBits == 0 ? 0 : hash >> (32 - partitionBits);
}
inline const NameIndex& indexPartOf(const CallerTree& tree, uint32_t hash) {
  return tree.index[partOfHash(hash, tree.partitionBits)];
}

// The entries of the tree among the first `segments` segments of its arena.
size_t entriesInSegments(const CallerTree& tree, size_t segments);

// Merges `count` records lying one after another at `records` into the
// tree, as addCall() on each in turn does; looks up several names ahead, so
// that the lookups wait for memory side by side.
void addCalls(CallerTree& tree, const unsigned char* records, size_t count);

// The tree of one stretch of the log, made to be combined with the trees of
// the stretches before it (see combined_tree.h): a caller tree of the
// stretch's records and what combining it needs besides. Whether an
// over-long name's entry is the oldest of its 30 bytes is decided only when
// the trees are combined, so those entries are not in `tree`'s index;
// `hashes` holds the hash of every entry of `tree` and `overlong` the ids
// of the entries made by over-long names, both in creation order. A
// default-constructed one is the empty stretch.
struct StretchTree {
  CallerTree tree;
  std::vector<uint32_t> hashes;
  std::vector<uint32_t> overlong;
};

// addCalls() for a stretch's tree: the same merge, an over-long name's
// entry left out of the index, and the lists kept.
void addCalls(StretchTree& stretch, const unsigned char* records, size_t count);

// Sizes the index for about `names` names, so that it need not grow while
// the log is read. Optional. Running out of memory ends the run with 203.
void reserveNames(CallerTree& tree, size_t names);
// reserveNames() for a tree that takes names in and seldom merges a call,
// whose index may then be three quarters full (see NameIndex::dense).
void reserveNewNames(CallerTree& tree, size_t names);

// Merges one record into the tree: a new entry for a new name, otherwise the
// seconds added (32-bit wrap-around) and the last-time text replaced.
//
// The rule of over-long names (recordNameOverlong()): a name whose length
// byte exceeds 30 never merges: it always makes a new entry holding its
// first 30 bytes, placed after every entry with those bytes. In a round
// beside the whole its call goes to the stretch's own tree
// (stretch_gains.h), and there it is kept out of the index until the trees
// are combined (combined_tree.h).
//
// Running out of memory ends the run with failure 203.
void addCall(CallerTree& tree, const LastCallRecord& record);

// Whether a caller of the tree has the name `name`, byte for byte (no
// caller's name is longer than 30 bytes): a look-up in the index, no walk
// of the tree.
bool holdsName(const CallerTree& tree, std::string_view name);

}  // namespace quillmar

#endif  // QUILLMAR_STATS_CALLER_TREE_H_
