// Combining the trees of consecutive stretches of the log into the tree of
// the whole, as merging every record in file order into one tree makes it.
//
// A stretch's tree holds, per name, the seconds of its records summed, the
// location of its first record and the last-time text of its last, and its
// entries stand in the order in which its names first appear. Sums wrap
// modulo 2^32 whatever the order of adding, so taking the stretches in file
// order and each one's entries in creation order, an entry either merges
// into the entry of an earlier stretch with its name (seconds added,
// last-time text replaced) or stays as a new one, in the place where the
// one-tree run creates it. An entry of an over-long name never merges, and
// is indexed only when no entry of its 30 bytes is older.
#ifndef QUILLMAR_STATS_COMBINED_TREE_H_
#define QUILLMAR_STATS_COMBINED_TREE_H_

#include <vector>

#include "stats/caller_tree.h"

namespace quillmar {

// Combines `stretches` (the trees of consecutive stretches of the log, in
// file order) into `whole`, which is empty or the
// tree that combining the stretches before them made with as many threads.
// The work is split by the names' hashes over up to `threads` threads. The
// stretches' entries move into `whole`, which is the one tree that merging
// their records in file order would make (entries that merged away stay
// behind marked kMergedAway); the stretches are empty afterwards. With
// `namesNew`, the stretches are taken to hold names that the whole lacks
// and that they seldom share, and the index is sized for every entry at
// once. Running out of memory ends the run with 203.
void combineStretches(std::vector<StretchTree>& stretches, unsigned threads, CallerTree& whole,
                      bool namesNew = false);

// Drops the entries of `tree` that merged away, from its segment
// `fromSegment` on (those before must all be in the tree): the others move,
// in creation order, to follow the entries before that segment with no gap
// of ids, and the index follows them; a thread moves `chunkEntries` at a
// time. Frees what the stretches' trees left
// behind, keeps the ids as few as the entries (the gains of a round take
// one an id), and spares later walks over the entries their length. A tree
// compacted whole starts again in a first segment with room for `more`
// entries besides those kept, as far as a segment holds: the names that
// may still come. With `inPlace` the entries kept move down inside the
// segments they are in, on one thread, instead of into new ones, and
// `more` is not used: no page is touched for the first time, and a segment
// of fewer ids than a full one (a short stretch's first) leaves a gap of
// ids after it. Running out of memory ends the run with 203.
void compactTree(CallerTree& tree, unsigned threads, size_t chunkEntries, size_t fromSegment = 0,
                 size_t more = EntryArena::kSegmentEntries, bool inPlace = false);

}  // namespace quillmar

#endif  // QUILLMAR_STATS_COMBINED_TREE_H_
