// The run sequence: from the banner to the exit code.
#ifndef QUILLMAR_RUN_RUN_H_
#define QUILLMAR_RUN_RUN_H_

#include "platform/platform.h"
#include "stats/stats_limits.h"

namespace quillmar {

// The failure number of a run that an unexpected exception ended (neither
// the run's own end nor exhausted memory): a fault of the program.
constexpr int kInternalError = 217;

// Carries out one whole run on `platform` and returns the exit code: 0 for
// a complete bulletin, 1 for an expected stop, 255 for a user break or a
// stop of the process (Platform::takeStop()), or the number of the fatal
// I/O failure (whose message line has been written to standard output),
// kInternalError included. `limits` are the sizes from
// which the statistics use threads: the run's own, or lower ones for a test.
// The threads are those of the pool current on the calling thread, when it
// has one (stats/workers.h); else the run starts its own and joins every
// one before it returns.
int runQuillmar(Platform& platform, const StatsLimits& limits = StatsLimits());

}  // namespace quillmar

#endif  // QUILLMAR_RUN_RUN_H_
