#include "run/run.h"

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bulletin/bulletin_writer.h"
#include "bulletin/excluded_names.h"
#include "run/banner.h"
#include "run/command_line.h"
#include "run/console.h"
#include "failure/fatal.h"
#include "run/help.h"
#include "run/node_lookup.h"
#include "run/thread_count.h"
#include "stats/caller_tree.h"
#include "stats/collect_calls.h"
#include "stats/last_calls_file.h"
#include "stats/tree_order.h"
#include "stats/workers.h"

namespace quillmar {
namespace {

// Ends the run when the outfile argument of `tail` is only a part of the
// host's own argument: a host path with a blank, cut there by the split of
// the tail, would name another file, so nothing is written under it.
void refuseCutOutfile(Platform& platform, const std::string& tail) {
  std::vector<TailSpan> words = argumentSpans(tail);
  size_t cutAt = 0;
  TailSpan host = cutHostArgument(tail, words[1], platform.hostArguments(), &cutAt);
  if (host.end == 0) return;
  std::string_view text = tail;
  checkIo(platform.cutBulletinName(text.substr(words[1].start, words[1].end - words[1].start),
                                   text.substr(host.start, host.end - host.start), cutAt));
}

// The stages from the banner to the release of the entries. Returns normally
// only when the bulletin has been written and closed, or when the help or
// the version has been shown.
// `ownPool` is the run's own pool of threads, null where the caller's serves
// several runs.
void runStages(Platform& platform, const StatsLimits& limits, WorkerPool* ownPool) {
  const std::string tail = platform.commandTail();
  std::vector<std::string> args = splitArguments(tail);
  // `--help` or `--version` alone: its text on standard output instead of a
  // run, with no banner, so that the output is the text and nothing else.
  if (showInformation(platform, args)) return;

  for (std::string_view line : kBannerLines) showLine(platform, line);
  if (args.empty()) {
    showLine(platform, kUsageLine);
    endRun(1);
  }
  const std::string& node = args[0];
  const std::string outfile = args.size() > 1 ? args[1] : std::string();

  std::string dataDirectory = locateDataDirectory(platform, node);
  // The sysop's names to leave out, read with the configuration: a failure
  // ends the run before the log is read, long before the bulletin is made.
  ExcludedNames excluded;
  readExclusionFile(platform, excluded);
  LastCallsFile log =
      openLastCalls(platform, dataDirectory, currentDrive(platform), limits.blockRecords);

  unsigned threads = threadCount(platform);

  // The tree owns its entries, so that a run that ends early gives them
  // back as well: a run inside a longer-lived process (the tests) leaves
  // nothing behind.
  CallerTree tree;
  showPartial(platform, "*** collecting data .. ");
  collectCalls(platform, log, tree, threads, limits);
  showLine(platform, "yeh manh");
  // For the trace: a look-up in the tree's index per line, not a pass over
  // the callers.
  noteUnmatchedLines(platform, excluded,
                     [&tree](std::string_view name) { return holdsName(tree, name); });

  double total = sumOnline(tree);

  showPartial(platform, "*** sorting data .. ");
  // An excluded name only takes no row: the grand total and the ranking of
  // the others stay as they are.
  std::vector<const CallerEntry*> top = topCallers(
      tree, kTopRows, [&](std::string_view name) { return excluded.contains(name); }, threads,
      limits);
  // The threads have done their last step: they end while the bulletin is
  // written and flushed, not after it.
  if (ownPool != nullptr) ownPool->retire();
  showLine(platform, "sure");

  showPartial(platform, "*** writing bulletin " + outfile + " .. ");
  if (!outfile.empty()) refuseCutOutfile(platform, tail);
  Bulletin bulletin;
  writeBulletin(platform, outfile, top, total, bulletin);
  showLine(platform, "whatever");
  closeBulletin(platform, bulletin);
}

// Memory can run out outside the entry allocations too (a name, a buffer):
// that is failure 203 as well, located here.
[[gnu::noinline]] void outOfMemory() { fatalIoFailure(203); }

// Any other exception is a fault of the program itself (a library call it
// did not expect to fail). The run still ends as every failed run does,
// through the end steps and a failure line, so that the old bulletin stays
// in place and the board's scripts see a failure number they can act on.
[[gnu::noinline]] void unexpectedFailure() { fatalIoFailure(kInternalError); }

}  // namespace

int runQuillmar(Platform& platform, const StatsLimits& limits) {
  platform.installHandlers();
  RunEnd end{0, false, 0};
  {
    // The statistics' threads, started by the first step that shares its
    // work out and reused by the later ones; every one of them is joined
    // when the block ends, however the stages ended, so that none outlives
    // the run. A caller that makes many runs in one process (the pipeline
    // fuzzer) makes its own pool current, and its threads serve them all.
    std::optional<WorkerPool> workers;
    std::optional<CurrentPool> current;
    if (!poolIsCurrent()) current.emplace(workers.emplace());
    try {
      try {
        runStages(platform, limits, workers ? &*workers : nullptr);
      } catch (const RunEnd&) {
        throw;
      } catch (const std::bad_alloc&) {
        outOfMemory();
      } catch (...) {
        unexpectedFailure();
      }
    } catch (const RunEnd& stop) {
      end = stop;
    }
  }

  // The end steps, whatever ended the run. A bulletin not yet closed is
  // thrown away, so the old one stays in place.
  if (end.code != 0) platform.abandonBulletins();
  try {
    // A break that came after the last console write still ends the run
    // with 255.
    checkBreak(platform);
  } catch (const RunEnd& stop) {
    end = stop;
  }
  platform.restoreHandlers();
  if (end.fatal) platform.reportFailure(failureLine(end.code, end.location));
  return end.code;
}

}  // namespace quillmar
