// The read loop: every record of the log, in file order, merged into the
// caller tree. Large logs are read and merged in stretches on several
// threads and the stretches' trees combined; the tree, and every failure,
// is the one the one-thread loop gives.
#ifndef QUILLMAR_STATS_COLLECT_CALLS_H_
#define QUILLMAR_STATS_COLLECT_CALLS_H_

#include <cstddef>

#include "platform/platform.h"
#include "stats/caller_tree.h"
#include "stats/last_calls_file.h"

namespace quillmar {

// How the records present at the start are split over threads: a thread
// pays only for a stretch of at least `minRecords` records, and each
// stretch is read `blockRecords` at a time. The first 1/`baseShare` of the
// records is merged before the others, which look their names up in it
// (base_gains.h). Tests lower the first two and vary the third, so that the
// edges of stretches and blocks fall everywhere in small logs.
struct StretchLimits {
  size_t minRecords = 32768;
  size_t blockRecords = kLogBufferRecords;
  size_t baseShare = 32;
};

// The limits the run uses; a test may change them for a while.
StretchLimits& stretchLimits();

// Reads the log from its read position to its end and merges every record
// into `tree` (empty at the start), on up to `threads` threads. The records
// present when the first end test asks for the size are read in parallel;
// from there the one-thread loop goes on, asking the size anew, so that a
// log that grows, or ends inside a record, is read as that loop reads it.
// A failed read ends the run with the failure of the lowest offset that
// failed, once every thread has stopped. Does not return on failure.
void collectCalls(Platform& platform, LastCallsFile& log, CallerTree& tree,
                  unsigned threads);

}  // namespace quillmar

#endif  // QUILLMAR_STATS_COLLECT_CALLS_H_
