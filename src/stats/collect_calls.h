// The read loop: every record of the log, in file order, merged into the
// caller tree. Large logs are read and merged on several threads; the tree,
// and every failure, is the one the one-thread loop gives.
//
// The words of the threaded reading:
//   round       a share of the log, read side by side in stretches. The
//               first (the log's first 1/StatsLimits::firstRoundShare)
//               goes into trees of the stretches' own; each later one is
//               read beside the whole, the tree of every record of the
//               rounds before, which no thread changes meanwhile: only the
//               names the whole lacks go into a stretch's own tree, so
//               where those names are called again, a round is kept short
//               enough that few new names arrive in it. When a round ends,
//               its gains are added to the whole and its stretches' trees
//               combined with it (combined_tree.h);
//   stretch     a run of consecutive records of a round that one thread
//               reads, a block at a time;
//   gains       what one stretch's calls add to the entries of the whole
//               (the seconds summed, the last-time text of the last call),
//               kept apart, one per entry the stretch calls, and added
//               stretch by stretch in file order (stretch_gains.h);
//   compaction  after every round but the last, the entries that merged
//               away when the trees were combined go, and the others close
//               up, so that the gains of the next round stay as short as
//               the whole.
#ifndef QUILLMAR_STATS_COLLECT_CALLS_H_
#define QUILLMAR_STATS_COLLECT_CALLS_H_

#include "platform/platform.h"
#include "stats/caller_tree.h"
#include "stats/last_calls_file.h"
#include "stats/stats_limits.h"

namespace quillmar {

// Reads the log from its read position to its end and merges every record
// into `tree` (empty at the start), on up to `threads` threads once the log
// is long enough for `limits`. The records present when the first end test
// asks for the size are read in parallel; from there the one-thread loop
// goes on, asking the size anew, so that a log that grows is read as that
// loop reads it. A log cut back to a record's start while it is read ends
// there; one that ends inside a record fails with 100. A failed read ends
// the run with the failure of the lowest offset that failed, once every
// thread has stopped. Does not return on failure.
void collectCalls(Platform& platform, LastCallsFile& log, CallerTree& tree, unsigned threads,
                  const StatsLimits& limits = StatsLimits());

}  // namespace quillmar

#endif  // QUILLMAR_STATS_COLLECT_CALLS_H_
