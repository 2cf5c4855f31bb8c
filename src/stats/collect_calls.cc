#include "stats/collect_calls.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <new>
#include <vector>

#include "failure/fatal.h"
#include "stats/combined_tree.h"
#include "stats/workers.h"

namespace quillmar {
namespace {

constexpr int64_t kRecord = int64_t(kLastCallRecordSize);
// An index sized for this many names at the start spares the early growth;
// a log with more names grows it. Not more: an index larger than its names
// need falls out of the processor's cache.
constexpr size_t kFirstNames = 4096;

// One stretch of the log: its records [first, end) as byte offsets, and how
// its reading ended.
struct Stretch {
  int64_t first = 0;
  int64_t end = 0;
  int64_t reached = 0;      // the offset after the last record merged
  bool cutInRecord = false;  // the read at `reached` brought less than a record
  int readFailure = 0;       // the failure number of the read at `reached`
};

// Lowers `lowest` to `offset` unless it is lower already.
void noteFailureAt(std::atomic<int64_t>& lowest, int64_t offset) {
  int64_t low = lowest.load();
  while (offset < low && !lowest.compare_exchange_weak(low, offset)) {
  }
}

// Reads one stretch into `tree`. Stops early, with `reached` short of the
// end, when the file has become shorter or a read fails (noted in the
// stretch, for the run's own thread to end the run with); stops without
// merging more once a read of an earlier offset has failed, since the run
// ends there.
void readBlocks(Platform& platform, Handle handle, Stretch& stretch, CallerTree& tree,
                std::atomic<int64_t>& lowestFailure) {
  const size_t blockBytes = stretchLimits().blockRecords * kLastCallRecordSize;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[blockBytes]);
  if (!buffer) fatalIoFailure(203);
  tree.stretch = true;
  reserveNames(tree, std::min<size_t>(size_t((stretch.end - stretch.first) / kRecord),
                                      kFirstNames));
  while (stretch.reached < stretch.end) {
    if (lowestFailure.load(std::memory_order_relaxed) < stretch.reached) return;
    size_t want = size_t(std::min<int64_t>(int64_t(blockBytes), stretch.end - stretch.reached));
    size_t got = 0;
    stretch.readFailure = readLogAt(platform, handle, stretch.reached, buffer.get(), want, &got);
    if (stretch.readFailure != 0) {
      noteFailureAt(lowestFailure, stretch.reached);
      return;
    }
    size_t whole = got - got % kLastCallRecordSize;
    addCalls(tree, buffer.get(), whole / kLastCallRecordSize);
    stretch.reached += int64_t(whole);
    if (got < want) {  // the file has become shorter
      stretch.cutInRecord = whole == 0;
      return;
    }
  }
}

// readBlocks(), noting the offset of a failure for the other stretches.
void readStretch(Platform& platform, Handle handle, Stretch& stretch, CallerTree& tree,
                 std::atomic<int64_t>& lowestFailure) {
  stretch.reached = stretch.first;
  try {
    readBlocks(platform, handle, stretch, tree, lowestFailure);
  } catch (...) {
    noteFailureAt(lowestFailure, stretch.reached);
    throw;
  }
}

// Splits the records from `from` to `size` into stretches for `threads`
// threads, each at least the limit long; one stretch means no threads.
std::vector<Stretch> planStretches(int64_t from, int64_t size, unsigned threads) {
  int64_t records = std::max<int64_t>(0, (size - from) / kRecord);
  int64_t most = records / int64_t(std::max<size_t>(stretchLimits().minRecords, 1));
  int64_t count = std::clamp<int64_t>(most, 1, std::max(1u, threads));
  std::vector<Stretch> stretches(static_cast<size_t>(count));
  for (int64_t s = 0; s < count; ++s) {
    stretches[size_t(s)].first = from + records * s / count * kRecord;
    stretches[size_t(s)].end = from + records * (s + 1) / count * kRecord;
  }
  return stretches;
}

// Where the one-thread loop goes on after the stretches: the offset up to
// which every record has been merged, and whether a read there, made after
// the size had said that more follows, brought less than a record.
struct GoOn {
  int64_t offset;
  bool readCameShort;
};

// Reads the planned stretches side by side and combines their trees into
// `tree`.
GoOn readInParallel(Platform& platform, const LastCallsFile& log,
                    std::vector<Stretch>& stretches, unsigned threads, CallerTree& tree) {
  std::vector<CallerTree> trees(stretches.size());
  std::atomic<int64_t> lowestFailure{std::numeric_limits<int64_t>::max()};
  std::vector<std::exception_ptr> failures =
      runTasks(threads, stretches.size(), [&](size_t s) {
        readStretch(platform, log.handle, stretches[s], trees[s], lowestFailure);
      });
  // In file order, as the one-thread loop meets them: a failure ends the
  // run; a stretch cut short by a shrunken file ends what counts, and the
  // one-thread loop goes on from there.
  size_t used = 0;
  GoOn goOn{readPosition(log), false};
  for (; used < stretches.size(); ++used) {
    if (failures[used]) std::rethrow_exception(failures[used]);
    checkLogRead(platform, log.handle, stretches[used].readFailure);
    goOn = GoOn{stretches[used].reached, stretches[used].cutInRecord};
    if (goOn.offset < stretches[used].end) {
      ++used;
      break;
    }
  }
  trees.resize(used);
  combineStretches(trees, threads, tree);
  return goOn;
}

}  // namespace

StretchLimits& stretchLimits() {
  static StretchLimits limits;
  return limits;
}

void collectCalls(Platform& platform, LastCallsFile& log, CallerTree& tree,
                  unsigned threads) {
  if (threads > 1) {
    // The size the first end test would ask for: the records it counts are
    // the ones read in parallel.
    int64_t size = logSize(platform, log);
    std::vector<Stretch> stretches = planStretches(readPosition(log), size, threads);
    if (stretches.size() > 1) {
      GoOn goOn = readInParallel(platform, log, stretches, threads, tree);
      moveReadPosition(log, goOn.offset);
      // The one-thread loop, having been told that more follows, reads on
      // without asking again; so does this one, and a read that still
      // brings less than a record ends the run with 100 as there.
      if (goOn.readCameShort) addCall(tree, readLastCall(platform, log));
    } else {
      reserveNames(tree, std::min<size_t>(size_t(size / kRecord), kFirstNames));
    }
  } else {
    reserveNames(tree, kFirstNames);
  }
  // Record by record, as the end test and the read go; the records that a
  // read has fetched beyond the first are merged as a group.
  while (!atLogEnd(platform, log)) {
    addCall(tree, readLastCall(platform, log));
    const unsigned char* records;
    size_t count = takeFetchedRecords(log, &records);
    addCalls(tree, records, count);
  }
}

}  // namespace quillmar
