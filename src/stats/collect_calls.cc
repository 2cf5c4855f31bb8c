#include "stats/collect_calls.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <vector>

#include "failure/fatal.h"
#include "platform/large_block.h"
#include "stats/combined_tree.h"
#include "stats/stretch_gains.h"
#include "stats/workers.h"

namespace quillmar {
namespace {

constexpr int64_t kRecord = int64_t(kLastCallRecordSize);
// Names that came in the first round's first half at most this much (a share of
// all its names) above that half's share of the records count as coming at
// a steady rate: the counts of a board of steady arrivals differ by less.
constexpr double kSteadyMargin = 0.01;
// Halvings that find the fit of secondRound(): more than the 53 bits of a
// double's fraction, so that the fit is as close as a double can tell.
constexpr int kFitSteps = 60;
// An index sized for this many names at the start spares the early growth;
// a log with more names grows it. Not more: an index larger than its names
// need falls out of the processor's cache.
constexpr size_t kFirstNames = 4096;
// Where this share of the records or more brought new names, the next
// records are taken to bring as many.
constexpr double kManyNewNames = 0.5;

// One stretch of the log: its records [first, end) as byte offsets, and how
// its reading ended.
struct Stretch {
  int64_t first = 0;
  int64_t end = 0;
  int64_t reached = 0;  // the offset after the last record merged
  int readFailure = 0;  // the failure number of the read at `reached`
};

// Lowers `lowest` to `offset` unless it is lower already.
void noteFailureAt(std::atomic<int64_t>& lowest, int64_t offset) {
  int64_t low = lowest.load();
  while (offset < low && !lowest.compare_exchange_weak(low, offset)) {
  }
}

// What a round reads, and what every stretch of it needs: the log, the
// limits, the lowest offset whose read failed so far, and the whole (null
// in the first round).
struct RoundInput {
  Platform& platform;
  const LastCallsFile& log;
  const StatsLimits& limits;
  unsigned threads;
  std::atomic<int64_t>& lowestFailure;
  const CallerTree* whole = nullptr;
  // Whether the stretches' segments are blocks of their own (readBlocks()).
  bool ownBlocks = true;
  // The names new to the whole that a record brings, as the records before
  // tell: a stretch's own index is sized for them at the start.
  double newNames = 0;
  // Whether the stretches look their names up in the whole, keeping gains
  // for its entries; if not, every record goes to the stretch's own tree,
  // and a name the whole holds merges into it when the trees are combined.
  bool gains = true;
};

// What a round's stretches made: a tree each and, beside the whole, gains
// each.
struct RoundOutput {
  std::vector<StretchTree> trees;
  std::vector<StretchGains> gains;
};

// Reads one stretch into `tree`, beside the whole when there is one (its
// gains into `gains`, unless that is null: then every record goes to
// `tree`). Stops early, with `reached` short of the end, when
// the file has become shorter or a read fails (noted in the stretch, for
// the run's own thread to end the run with); stops without merging more
// once a read of an earlier offset has failed, since the run ends there.
void readBlocks(const RoundInput& in, Stretch& stretch, StretchTree& tree, StretchGains* gains) {
  const size_t blockBytes = std::max<size_t>(in.limits.blockRecords, 1) * kLastCallRecordSize;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[blockBytes]);
  if (!buffer) fatalIoFailure(203);
  const size_t records = size_t((stretch.end - stretch.first) / kRecord);
  // A stretch makes an entry a record at most, and keeps a hash an entry.
  tree.tree.arena.limitFirstSegment(records);
  // Beside the whole, only the names that it lacks come here: on a board
  // of many names a stretch's own index grows large, and its memory counts
  // more. It starts as large as the names the records before foretell, so
  // that a board of ever new callers does not grow it a dozen times over.
  const size_t names =
      in.whole
          ? std::min(records, std::max(kFirstNames / 8, size_t(in.newNames * double(records))))
          : std::min(records, kFirstNames);
  try {
    tree.hashes.reserve(std::max(names, std::min(records, kFirstNames)));
  } catch (const std::bad_alloc&) {
    fatalIoFailure(203);
  }
  if (in.ownBlocks) tree.tree.arena.takeOwnBlocks();
  if (in.whole) {
    reserveNewNames(tree.tree, names);
    if (gains) prepareGains(*in.whole, *gains, records);
  } else {
    reserveNames(tree.tree, names);
  }
  while (stretch.reached < stretch.end) {
    if (in.lowestFailure.load(std::memory_order_relaxed) < stretch.reached) return;
    size_t want = size_t(std::min<int64_t>(int64_t(blockBytes), stretch.end - stretch.reached));
    size_t got = 0;
    stretch.readFailure =
        readLogAt(in.platform, in.log.handle, stretch.reached, buffer.get(), want, &got);
    if (stretch.readFailure != 0) {
      noteFailureAt(in.lowestFailure, stretch.reached);
      return;
    }
    size_t whole = got - got % kLastCallRecordSize;
    if (gains)
      addCallsBeside(*in.whole, *gains, tree, buffer.get(), whole / kLastCallRecordSize);
    else
      addCalls(tree, buffer.get(), whole / kLastCallRecordSize);
    stretch.reached += int64_t(whole);
    // The file has become shorter: the stretch ends after its last whole
    // record, and the one-thread loop decides there how the log ends.
    if (got < want) return;
  }
}

// readBlocks(), noting the offset of a failure for the other stretches.
void readStretch(const RoundInput& in, Stretch& stretch, StretchTree& tree, StretchGains* gains) {
  stretch.reached = stretch.first;
  try {
    readBlocks(in, stretch, tree, gains);
  } catch (...) {
    noteFailureAt(in.lowestFailure, stretch.reached);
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

// Splits a round of `records` records from `from` into at most `count`
// stretches of about the same length. Stretches whose segments of entries
// come from the shared large blocks (`shared`), shorter than `least`
// records but of a segment or more (EntryArena::kSegmentEntries), are each
// but the last a whole number of segments long, so that a stretch of ever
// new names fills every segment it takes but its last: in a large page a
// part-filled segment takes memory all the same. Cut evenly, the round of
// 194,000 new names on 14 threads left 2,506 places unused in each of its
// 14 stretches, 2.7 MB of the peak.
std::vector<Stretch> splitRound(int64_t from, int64_t records, int64_t count, int64_t least,
                                bool shared) {
  const int64_t segment = EntryArena::kSegmentEntries;
  const int64_t even = (records + count - 1) / count;
  if (!shared || even < segment || even >= least) return splitEvenly(from, records, count);
  const int64_t length = (even + segment - 1) / segment * segment;
  std::vector<Stretch> stretches;
  for (int64_t first = 0; first < records; first += length) {
    Stretch stretch;
    stretch.first = from + first * kRecord;
    stretch.end = from + std::min(records, first + length) * kRecord;
    stretches.push_back(stretch);
  }
  return stretches;
}

// Reads `stretches` side by side into `out` (a tree each, and gains each
// beside the whole). Then walks them in file order, as the one-thread loop
// meets them: a failure ends the run; a stretch cut short by a shrunken
// file ends what counts, and `out` keeps only the stretches up to it.
// Returns the offset up to which every record has been read.
int64_t readRound(const RoundInput& in, std::vector<Stretch>& stretches, RoundOutput& out) {
  out.trees.resize(stretches.size());
  // The gains of the round before serve again, all zero: a stretch of each
  // round has the same place in `out.gains`.
  const bool gains = in.whole && in.gains;
  out.gains.resize(gains ? stretches.size() : 0);
  std::vector<std::exception_ptr> failures =
      runTasks(in.threads, stretches.size(), [&](size_t s) {
        readStretch(in, stretches[s], out.trees[s], gains ? &out.gains[s] : nullptr);
      });
  for (size_t used = 0; used < stretches.size(); ++used) {
    if (failures[used]) std::rethrow_exception(failures[used]);
    checkLogRead(in.platform, in.log.handle, stretches[used].readFailure);
    if (stretches[used].reached < stretches[used].end) {
      out.trees.resize(used + 1);
      if (gains) out.gains.resize(used + 1);
      return stretches[used].reached;
    }
  }
  return stretches.back().end;
}

// The records of the next round, of `left`: as many as make a stretch's
// own tree take in about `limits.roundNames` names, at the rate of the
// round before (`records` records, the largest of whose trees took in
// `names`); at least `least`, and all that is left when what would remain
// is shorter than that.
int64_t nextRound(int64_t records, size_t names, int64_t left, int64_t least,
                  const RoundInput& in) {
  int64_t round = left;
  if (names != 0) {
    double rate = double(names) / double(std::max<int64_t>(records, 1));
    round = int64_t(std::min(double(left), double(in.limits.roundNames) / rate));
  }
  round = std::max(round, least);
  return left - round < least ? left : round;
}

// The records of the second round, of `left`: as many as bring about
// `limits.roundNames` new names, as the first round tells. Its first
// `records1` records held `names1` names, all its `records` records
// `names`. Where names came as fast in the second part as in the first,
// they are taken to go on so; where they came slower, as on a board whose
// callers all called early, to dwindle as they did: the names after t
// records taken as A (1 - q^t), fitted to the two counts.
int64_t secondRound(int64_t records1, size_t names1, int64_t records, size_t names,
                    int64_t left, int64_t least, const RoundInput& in) {
  const double share = double(records1) / double(records);
  const double part = names == 0 ? 0.0 : double(names1) / double(names);
  if (records1 <= 0 || records1 >= records || part <= share + kSteadyMargin)
    return nextRound(records, names, left, least, in);
  // part = (1 - u^share) / (1 - u) with u = q^records, which grows from
  // `share` to 1 as u falls from 1 to 0.
  double low = 0.0, high = 1.0;
  for (int i = 0; i < kFitSteps; ++i) {
    double u = (low + high) / 2;
    if ((1 - std::pow(u, share)) / (1 - u) < part)
      high = u;
    else
      low = u;
  }
  const double u = (low + high) / 2;
  // The names the next r records bring: A u (1 - u^(r / records)).
  const double waiting = double(names) / (1 - u) * u;
  const double want = double(in.limits.roundNames);
  int64_t round = left;
  if (waiting * (1 - std::pow(u, double(left) / double(records))) > want)
    round = int64_t(double(records) * std::log(1 - want / waiting) / std::log(u));
  round = std::clamp(round, least, left);
  return left - round < least ? left : round;
}

// Reads `records` records from `from` (at least two stretches of the least
// length) into `tree`, empty at the start, in rounds: each round's
// stretches read side by side, the first round's into trees of their own,
// each later one's beside `tree`, and each round's gains added to `tree`
// and its trees combined with it before the next round begins. Returns the
// offset up to which every record has been read.
int64_t readInParallel(const RoundInput& first, int64_t from, int64_t records, CallerTree& tree) {
  const int64_t least = int64_t(std::max<size_t>(first.limits.minStretchRecords, 1));
  const int64_t end = from + records * kRecord;
  // A round after the first has up to `limits.roundThreads` stretches:
  // each stretch keeps a gain per entry of the whole it calls and its own
  // entries of the round's new names, so that more stretches side by side
  // raise the peak by about a gain an entry of the whole and a round of
  // names each. At 32 threads, 32 stretches took the peak on a board of
  // 80,000 steady callers from 45 MB to 74 MB, and were no faster on 15
  // processors. The first round's stretches, which hold each a share of
  // its names and no gains, may be as many as the threads.
  const int64_t roundStretches =
      std::min<int64_t>(first.threads, int64_t(std::max<size_t>(first.limits.roundThreads, 1)));
  // A round after the first is an eighth of the log at least, and has a
  // stretch of the least length for each of its threads: each round costs
  // a wait for the slowest thread, the combining and the compaction.
  const int64_t leastRound = std::max(least * roundStretches, records / 8);
  // Rounds spare memory where the threads' own trees would hold copies of
  // the same names, each to merge away when the trees are combined: names
  // called again and again. Where at most one entry in eight of the trees
  // was such a copy, one round takes the rest: on a board whose names are
  // seldom called twice every entry of a stretch's own tree is one the whole
  // is to hold anyway, and more rounds would only copy them again.
  auto roundsSpare = [](size_t entries, size_t kept) { return 8 * (entries - kept) > entries; };
  RoundInput in = first;
  RoundOutput out;
  int64_t at = from;
  // The first round is the log's first 1/firstRoundShare: on a board whose
  // callers call often it holds nearly every name, and the rounds after
  // it look their names up in the whole it leaves.
  int64_t round = records / int64_t(std::max<size_t>(first.limits.firstRoundShare, 1));
  if (round == 0) round = records;
  // Whether the trees combined last held few copies of one another's
  // names: a round's trees, which hold only names the whole lacks, are then
  // taken to bring as many names as they have entries.
  bool fewCopies = false;
  // Of the first round: the records of its first half, and the names they
  // brought.
  int64_t firstRecords = 0;
  size_t firstNames = 0;
  for (int rounds = 0; at < end; ++rounds) {
    // The stretches' segments are blocks of their own, which the C library
    // keeps for the next round's stretches once they are freed. In shared
    // large blocks, those the first round's stretches leave when the whole
    // is compacted would stay in memory beside the compacted whole (11 MB
    // of the peak on the board of 8 million records and 80,000 callers at
    // 14 threads), and the last round's would leave the freed blocks of
    // the rounds before it idle (15 MB more on the board of 2 million
    // steady callers). Only a second round that is the last takes the
    // shared large blocks: it has no freed blocks to reuse, and where it
    // holds nearly every entry of the board, as on a board of 2 million
    // callers who call once, blocks of their own, of small pages, made the
    // run take 1.38 times as long.
    in.ownBlocks = !(rounds == 1 && at + round * kRecord >= end);
    // A round's stretches are a quarter of the least length at the
    // shortest: cut by the least length, the round of 194,000 records of
    // the boards of 200,000 callers went on 5 threads where 14 could take
    // it; cut so, those boards took 0.80-0.91 times as long at 14 threads,
    // 0.84-0.88 at 32 and 0.82 at 64 (9 to 11 pairs), for 0.5 MB more at
    // 14 and 1.4 MB at 32, a block of the log a thread.
    const int64_t most = rounds == 0 ? in.threads : roundStretches;
    std::vector<Stretch> stretches = splitRound(
        at, round, std::clamp<int64_t>(4 * round / least, 1, most), least, !in.ownBlocks);
    const int64_t reached = readRound(in, stretches, out);
    size_t names = 0, entries = 0;
    for (const StretchTree& own : out.trees) {
      names = std::max(names, own.tree.size);
      entries += own.tree.size;
    }
    // How the names still came at the end of the first round
    // (secondRound()): the names of its first half are the entries of the
    // first half's stretches that no earlier entry took in.
    size_t firstSegments = 0;
    if (rounds == 0) {
      const size_t half = out.trees.size() / 2;
      for (size_t s = 0; s < half; ++s) firstSegments += out.trees[s].tree.arena.segmentCount();
      firstRecords = (stretches[half].first - at) / kRecord;
    }
    if (!out.gains.empty()) applyGains(tree, out.gains, in.threads, in.limits.parallelGainsIds);
    const size_t segmentsBefore = tree.arena.segmentCount(), namesBefore = tree.size;
    combineStretches(out.trees, in.threads, tree, fewCopies);
    if (reached < stretches.back().end) return reached;
    at = reached;
    if (at == end) break;
    const int64_t left = (end - at) / kRecord;
    // The round's entries that merged away go, and the gains of the next
    // round stay as short as the whole; the last round's stay (above).
    const size_t kept = tree.size - namesBefore;
    if (rounds == 0) {
      firstNames = entriesInSegments(tree, firstSegments);
      // Where the stretches shared most of their names (at least half of
      // their entries merged away) and the whole is small, its entries move
      // down inside the stretches' segments, which are in memory already:
      // a fresh large page can take the host milliseconds to back, and on
      // the board of 8 million records and 80,000 callers the compaction
      // into new segments took 9.9 ms where this takes 2.3 (medians of 11
      // runs). Where they shared few, nearly every entry would move, on
      // one thread.
      const bool inPlace = 2 * kept <= entries &&
                           tree.size * sizeof(CallerEntry) <= in.limits.inPlaceBytes;
      // A whole that lost no entry and fits a large page keeps its place:
      // its compaction would only copy it into blocks of small pages like
      // its own (compactTree()). The boards of 200,000 callers who call
      // once, whose first round leaves such a whole, took 0.89-0.98 times
      // as long (14 to 64 threads, 9 and 11 pairs).
      const bool keep = kept == entries && tree.size * sizeof(CallerEntry) <= kLargePage;
      // Each record after the first round brings a name at most.
      if (!keep)
        compactTree(tree, in.threads, in.limits.compactionEntries, 0, size_t(left), inPlace);
      // The names a record of the second round brings, as far as the first
      // tells: where most records of its second half brought a name its
      // first half lacked, a stretch's records bring about as many.
      // Elsewhere its rate says little of the records after it, where
      // callers who called early call again (a stretch of the busy board
      // took in 900 names where that rate foretold 17,000) or callers who
      // came late keep calling; there the second round's trees grow as
      // they fill, and the rounds after it go by the rate of the round
      // before.
      if (round > firstRecords) {
        const double rate = double(tree.size - std::min(tree.size, firstNames)) /
                            double(round - firstRecords);
        if (rate >= kManyNewNames) in.newNames = rate;
      }
      // Where the first round's stretches shared hardly a name (at most
      // one entry in 64 merged away), a later record seldom calls a name
      // of the whole either, and one round takes the rest (below) without
      // looking its names up in the whole: each record goes to its
      // stretch's own tree, and a name of the whole merges into it when the
      // trees are combined. On the board of 2 million callers who call
      // once, looking every name up in the whole in vain, setting the
      // record aside and merging it again took a third of that round's
      // time.
      in.gains = 64 * (entries - kept) > entries;
    } else {
      compactTree(tree, in.threads, in.limits.compactionEntries, segmentsBefore);
      // The names the next round's records bring that the whole lacks:
      // about as many as this round's did.
      in.newNames = double(entries) / double(std::max<int64_t>(round, 1));
    }
    fewCopies = !roundsSpare(entries, kept);
    if (fewCopies)
      round = left;
    else if (rounds == 0)
      round = secondRound(firstRecords, firstNames, round, tree.size, left, leastRound, in);
    else
      round = nextRound(round, names, left, leastRound, in);
    in.whole = &tree;
  }
  return at;
}

}  // namespace

void collectCalls(Platform& platform, LastCallsFile& log, CallerTree& tree, unsigned threads,
                  const StatsLimits& limits) {
  if (threads > 1) {
    // The size the first end test would ask for: the records it counts are
    // the ones read in parallel.
    const int64_t size = logSize(platform, log);
    const int64_t from = readPosition(log);
    const int64_t records = std::max<int64_t>(0, (size - from) / kRecord);
    const int64_t least = int64_t(std::max<size_t>(limits.minStretchRecords, 1));
    if (records / least >= 2) {
      // The threads' tables come and go in a few large blocks each, on
      // all threads at once (platform/large_block.h).
      readyHeapsForThreads();
      std::atomic<int64_t> lowestFailure{std::numeric_limits<int64_t>::max()};
      RoundInput in{platform, log, limits, threads, lowestFailure};
      moveReadPosition(log, readInParallel(in, from, records, tree));
    }
  }
  // Record by record, as the end test and the read go; the records that a
  // read has fetched beyond the first are merged as a group.
  //
  // How the log ends, on every thread count: where the end test finds the
  // read position at or beyond the size, or where a read at a record's
  // start brings nothing (the file was cut back there after its size was
  // asked): either way after the last whole record, and the run goes on.
  // A read that brings part of a record, the file ending inside it, fails
  // with 100. The stretches read in parallel stop at a file that has become
  // shorter, and the loop goes on from the end of the records they read, so
  // a log cut back during the run ends as it would have on one thread had
  // the cut come at that moment.
  while (!atLogEnd(platform, log)) {
    const LastCallRecord* record = readLastCall(platform, log);
    if (record == nullptr) break;
    const unsigned char* records;
    size_t count = takeFetchedRecords(log, &records);
    if (tree.arena.empty()) {
      // The first read sizes the tree. A log that it takes whole has its
      // entries in a block no larger than it, and an index as small: a
      // board of a few callers takes a few kilobytes.
      const bool whole = (count + 1) * kLastCallRecordSize < log.capacity;
      if (whole) tree.arena.limitFirstSegment(count + 1);
      reserveNames(tree, whole ? count + 1 : kFirstNames);
    }
    addCall(tree, *record);
    addCalls(tree, records, count);
  }
}

}  // namespace quillmar
