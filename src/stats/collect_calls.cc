#include "stats/collect_calls.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <new>
#include <vector>

#include "failure/fatal.h"
#include "stats/base_gains.h"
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

// Where a stretch's records go: into `tree` alone, or, for a stretch after
// the log's first share, beside the tree of that share, `base`, with
// `gains`.
struct Target {
  CallerTree& tree;
  const CallerTree* base = nullptr;
  BaseGains* gains = nullptr;
};

// Reads one stretch into its target. Stops early, with `reached` short of
// the end, when the file has become shorter or a read fails (noted in the
// stretch, for the run's own thread to end the run with); stops without
// merging more once a read of an earlier offset has failed, since the run
// ends there.
void readBlocks(Platform& platform, Handle handle, Stretch& stretch, Target target,
                std::atomic<int64_t>& lowestFailure) {
  CallerTree& tree = target.tree;
  const size_t blockBytes = stretchLimits().blockRecords * kLastCallRecordSize;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[blockBytes]);
  if (!buffer) fatalIoFailure(203);
  tree.stretch = true;
  reserveNames(tree, std::min<size_t>(size_t((stretch.end - stretch.first) / kRecord),
                                      target.base ? kFirstNames / 8 : kFirstNames));
  if (target.base) {
    // Only the names that the base lacks come here: on a board of many
    // names a stretch's own index grows large, and its memory counts more.
    tree.index[0].dense = true;
    prepareGains(*target.base, *target.gains);
  }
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
    if (target.base)
      addCallsBesideBase(*target.base, *target.gains, tree, buffer.get(),
                         whole / kLastCallRecordSize);
    else
      addCalls(tree, buffer.get(), whole / kLastCallRecordSize);
    stretch.reached += int64_t(whole);
    if (got < want) {  // the file has become shorter
      stretch.cutInRecord = whole == 0;
      return;
    }
  }
}

// readBlocks(), noting the offset of a failure for the other stretches.
void readStretch(Platform& platform, Handle handle, Stretch& stretch, Target target,
                 std::atomic<int64_t>& lowestFailure) {
  stretch.reached = stretch.first;
  try {
    readBlocks(platform, handle, stretch, target, lowestFailure);
  } catch (...) {
    noteFailureAt(lowestFailure, stretch.reached);
    throw;
  }
}

// Splits `records` records from `from` into `count` stretches of about the
// same length.
std::vector<Stretch> splitEvenly(int64_t from, int64_t records, int64_t count) {
  std::vector<Stretch> stretches(static_cast<size_t>(count));
  for (int64_t s = 0; s < count; ++s) {
    stretches[size_t(s)].first = from + records * s / count * kRecord;
    stretches[size_t(s)].end = from + records * (s + 1) / count * kRecord;
  }
  return stretches;
}

// The stretches of the records from `from` to `size`: those of the base (a
// share of the records at the start) and those after it, for `threads`
// threads, each at least the limit long. No later stretch means no threads.
struct Plan {
  std::vector<Stretch> base;
  std::vector<Stretch> later;
};

Plan planStretches(int64_t from, int64_t size, unsigned threads) {
  const StretchLimits& limits = stretchLimits();
  const int64_t records = std::max<int64_t>(0, (size - from) / kRecord);
  const int64_t least = int64_t(std::max<size_t>(limits.minRecords, 1));
  const int64_t most = std::max(1u, threads);
  Plan plan;
  int64_t count = std::clamp<int64_t>(records / least, 1, most);
  if (count == 1) return plan;
  const int64_t base = records / int64_t(std::max<size_t>(limits.baseShare, 1));
  // The base's stretches may be shorter: each holds a fraction of the names.
  if (base > 0) plan.base = splitEvenly(from, base, std::clamp<int64_t>(4 * base / least, 1, most));
  plan.later = splitEvenly(from + base * kRecord, records - base, count);
  return plan;
}

// Where the one-thread loop goes on after the stretches: the offset up to
// which every record has been merged, and whether a read there, made after
// the size had said that more follows, brought less than a record.
struct GoOn {
  int64_t offset;
  bool readCameShort;
};

// Reads `stretches` side by side, beside `base` when it is given, into
// `trees` (one each, made here). Then walks them in file order, as the
// one-thread loop meets them: a failure ends the run; a stretch cut short
// by a shrunken file ends what counts, and `trees` and `gains` keep only
// the stretches up to it. Returns whether every stretch was read whole.
bool readStretches(Platform& platform, const LastCallsFile& log,
                   std::vector<Stretch>& stretches, unsigned threads,
                   std::atomic<int64_t>& lowestFailure, const CallerTree* base,
                   std::vector<CallerTree>& trees, std::vector<BaseGains>& gains,
                   GoOn& goOn) {
  trees.resize(stretches.size());
  gains.resize(stretches.size());
  std::vector<std::exception_ptr> failures =
      runTasks(threads, stretches.size(), [&](size_t s) {
        readStretch(platform, log.handle, stretches[s],
                    base ? Target{trees[s], base, &gains[s]} : Target{trees[s]}, lowestFailure);
      });
  for (size_t used = 0; used < stretches.size(); ++used) {
    if (failures[used]) std::rethrow_exception(failures[used]);
    checkLogRead(platform, log.handle, stretches[used].readFailure);
    goOn = GoOn{stretches[used].reached, stretches[used].cutInRecord};
    if (goOn.offset < stretches[used].end) {
      trees.resize(used + 1);
      gains.resize(used + 1);
      return false;
    }
  }
  return true;
}

// Reads the planned stretches and combines their trees into `tree`: the
// base's stretches side by side into the base, then the later ones side by
// side beside it; their gains go into the base, and their own trees are
// combined with it.
GoOn readInParallel(Platform& platform, const LastCallsFile& log, Plan& plan,
                    unsigned threads, CallerTree& tree) {
  std::atomic<int64_t> lowestFailure{std::numeric_limits<int64_t>::max()};
  GoOn goOn{readPosition(log), false};
  std::vector<CallerTree> trees;
  std::vector<BaseGains> gains;
  bool whole = readStretches(platform, log, plan.base, threads, lowestFailure, nullptr, trees,
                             gains, goOn);
  combineStretches(trees, threads, tree);
  compactTree(tree, threads);
  if (!whole) return goOn;
  readStretches(platform, log, plan.later, threads, lowestFailure, &tree, trees, gains, goOn);
  applyGains(tree, gains, threads);
  gains = std::vector<BaseGains>();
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
    Plan plan = planStretches(readPosition(log), size, threads);
    if (!plan.later.empty()) {
      GoOn goOn = readInParallel(platform, log, plan, threads, tree);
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
