// The read loop: every record of the log, in file order, merged into the
// caller tree. Large logs are read and merged on several threads; the tree,
// and every failure, is the one the one-thread loop gives.
//
// The words of the threaded reading:
//   stretch  a run of consecutive records of the log that one thread reads,
//            a block at a time, and merges into a tree of its own or beside
//            the base;
//   base     the tree of every record before the stretches being read: the
//            log's first share, read in stretches and combined, and then
//            each round's records folded in. No thread changes it while a
//            round is read; the stretches look their names up in it;
//   gains    what one stretch's calls add to the base's entries (the
//            seconds summed, the last-time text of the last call), kept
//            apart, one per base entry the stretch calls, and added to the
//            base, stretch by stretch in file order, when the round ends
//            (base_gains.h);
//   round    stretches side by side beside the base, at most
//            StatsLimits::roundThreads of them. Only names the base
//            lacks go into a stretch's own tree, so where those names are
//            called again, a round is kept short enough that few new names
//            arrive in it.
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
