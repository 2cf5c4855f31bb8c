// The sizes from which the statistics share their work out over threads.
// Only large logs reach them; the run uses these defaults, and tests pass
// lower ones, so that every branch that shares work out runs on small logs,
// in several parts.
#ifndef QUILLMAR_STATS_STATS_LIMITS_H_
#define QUILLMAR_STATS_STATS_LIMITS_H_

#include <cstddef>

#include "stats/last_calls_file.h"

namespace quillmar {

struct StatsLimits {
  // A log of fewer than twice this many records is read on one thread,
  // and the stretches of a longer one are a quarter as long at the
  // shortest (collect_calls.cc): a thread pays only for so many.
  size_t minStretchRecords = 32768;
  // The log is read this many records at a time, on the run's own thread
  // and in each stretch.
  size_t blockRecords = kLogBufferRecords;
  // The first round is the first 1/firstRoundShare of the records
  // (collect_calls.h).
  size_t firstRoundShare = 32;
  // A round is cut so short that a stretch's own table takes in about this
  // many names at most, as far as the rounds before tell (collect_calls.h).
  size_t roundNames = 16384;
  // A round after the first is read in at most this many stretches side
  // by side, whatever the threads (collect_calls.cc).
  size_t roundThreads = 16;
  // A whole of this many ids or more takes a round's gains on several
  // threads (stretch_gains.h).
  size_t parallelGainsIds = 1024;
  // A compaction hands each thread the copies of this many entries: a few
  // large pages of them (combined_tree.cc).
  size_t compactionEntries = 32768;
  // The whole a first round leaves, where its stretches shared most of
  // their names, is compacted in place where it keeps this many bytes of
  // entries at most: four large pages, which the processor's table of
  // small pages still covers (collect_calls.cc).
  size_t inPlaceBytes = size_t(8) << 20;
  // A sort of this many items or more runs on several threads, as do the
  // ranking's walks over as many entries.
  size_t parallelSortItems = 65536;
  // The bulletin's callers are put in order among those with at least the
  // seconds of its last row; when more than this many have them, among
  // every caller (tree_order.cc). On a board of two million callers, on
  // one thread, the search among 16,000 took 104 ms against 123 ms for
  // the order of every caller, among 60,000 150 ms against 127 ms.
  size_t topCandidates = 16384;
};

}  // namespace quillmar

#endif  // QUILLMAR_STATS_STATS_LIMITS_H_
