// The indexed caller tree and sorted ranking against the step-by-step
// reference, on seeded random logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "stats/caller_tree.h"
#include "stats/collect_calls.h"
#include "stats/combined_tree.h"
#include "stats/radix_sort.h"
#include "stats/tree_order.h"
#include "stats/stats_limits.h"
#include "stats/stretch_gains.h"
#include "stats/workers.h"
#include "testing/caller_test_support.h"
#include "testing/fake_platform.h"
#include "testing/literal_reference.h"

namespace quillmar {
namespace {

using Random = std::mt19937_64;

int uniform(Random& random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}

std::string randomText(Random& random, int length) {
  static const char kBytes[] = "aAbBzZ \x01\x7F\x80\xC4\xFF";
  std::string text;
  for (int i = 0; i < length; ++i) text += kBytes[uniform(random, 0, sizeof kBytes - 2)];
  return text;
}

// A pool of names full of near misses: prefixes of each other, case
// variants, trailing blanks, the empty name, bytes above 127, and names of
// 30 bytes that over-long records share.
std::vector<std::string> namePool(Random& random) {
  std::vector<std::string> pool;
  int size = uniform(random, 1, 60);
  while (int(pool.size()) < size) {
    std::string name;
    switch (uniform(random, 0, 6)) {
      case 0: name = randomText(random, uniform(random, 0, 4)); break;
      case 1: name = randomText(random, 30); break;
      case 2: name = randomText(random, uniform(random, 5, 30)); break;
      default:
        if (pool.empty()) continue;
        name = pool[uniform(random, 0, int(pool.size()) - 1)];
        if (name.empty()) continue;
        switch (uniform(random, 0, 3)) {
          case 0: name.resize(uniform(random, 0, int(name.size()) - 1)); break;
          case 1: name[0] ^= 0x20; break;
          case 2: if (name.size() < 30) name += ' '; break;
          case 3: if (name.size() < 30) name += randomText(random, 1); break;
        }
    }
    pool.push_back(name);
  }
  return pool;
}

int32_t randomSeconds(Random& random, int kind) {
  switch (kind) {
    case 0: return 60;  // every call the same: ties everywhere
    case 1: return uniform(random, -3, 3);
    case 2: return int32_t(random());  // wraps around often
    default: return uniform(random, -100, 5000);
  }
}

// A log of random calls. Every record starts as random bytes, so the bytes
// behind each length differ from record to record.
std::vector<LastCallRecord> randomLog(Random& random) {
  std::vector<std::string> pool = namePool(random);
  int secondsKind = uniform(random, 0, 3);
  std::vector<std::string> names;
  // Some logs name each caller first in sorted order (a chain), ascending or
  // descending, before the random calls.
  int firstOrder = uniform(random, 0, 3);
  if (firstOrder < 2) {
    names = pool;
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      return compareShort(a, b) < 0;
    });
    if (firstOrder == 1) std::reverse(names.begin(), names.end());
  }
  int calls = uniform(random, 0, 300);
  for (int i = 0; i < calls; ++i) names.push_back(pool[uniform(random, 0, int(pool.size()) - 1)]);

  std::vector<LastCallRecord> log;
  for (const std::string& name : names) {
    LastCallRecord record;
    for (unsigned char& b : record.bytes) b = static_cast<unsigned char>(random());
    int nameLength = int(name.size());
    if (name.size() == 30 && uniform(random, 0, 2) == 0) nameLength = uniform(random, 31, 255);
    record.bytes[kNameLengthOffset] = uint8_t(nameLength);
    std::memcpy(record.bytes + kNameLengthOffset + 1, name.data(), name.size());
    record.bytes[kLocationLengthOffset] = uint8_t(uniform(random, 0, 40));
    record.bytes[kLasttimeLengthOffset] = uint8_t(uniform(random, 0, 12));
    uint32_t seconds = static_cast<uint32_t>(randomSeconds(random, secondsKind));
    for (int k = 0; k < 4; ++k) record.bytes[kOnlineOffset + k] = uint8_t(seconds >> (8 * k));
    log.push_back(record);
  }
  return log;
}

template <typename Entries>
std::string describeAllEntries(const Entries& entries) {
  std::string text;
  for (const CallerEntry* e : entries) text += fields(*e);
  return text;
}

// A test of names that holds each name of the tree's entries with the
// chance `share`; an empty test for a share of 0.
NameTest someNames(const CallerTree& tree, double share, Random& random,
                   std::set<std::string, std::less<>>& names) {
  if (share == 0) return NameTest();
  for (const CallerEntry* e : createdEntries(tree))
    if (std::bernoulli_distribution(share)(random)) names.emplace(e->name.view());
  return [&names](std::string_view name) { return names.count(name) > 0; };
}

// Checks `tree` against `reference`, built from the same log: the entries in
// post-order, the post-order of some of them, the grand total and the
// first rows of the ranking not excluded, for a random number of rows and
// random excluded names, on several threads and with limits from random
// thresholds. Releases both.
void expectSameAsReference(CallerTree& tree, literal::Tree& reference, Random& random,
                           unsigned threads = 1) {
  const std::vector<uint32_t> order = treePostOrder(tree);
  std::vector<const CallerEntry*> entries;
  for (uint32_t id : order) entries.push_back(&tree.arena.at(id));
  ASSERT_EQ(describeAllEntries(entries), describeAllEntries(literal::postOrder(reference)));

  StatsLimits limits;
  limits.parallelSortItems = size_t(uniform(random, 1, 40));
  const double shares[] = {0, 0.05, 0.3, 0.9};
  std::vector<uint32_t> some, expected;
  double share = shares[uniform(random, 0, 3)];
  for (uint32_t id : order)
    if (std::bernoulli_distribution(share)(random)) expected.push_back(id);
  some = expected;
  std::shuffle(some.begin(), some.end(), random);
  EXPECT_EQ(postOrderOf(tree, some, threads, limits.parallelSortItems), expected);

  double total = sumOnline(tree), expectedTotal = 0.0;
  literal::sumOnline(reference, expectedTotal);
  ASSERT_EQ(std::memcmp(&total, &expectedTotal, sizeof total), 0)
      << total << " vs " << expectedTotal;

  std::set<std::string, std::less<>> names;
  NameTest excluded = someNames(tree, shares[uniform(random, 0, 3)], random, names);
  size_t rows = uniform(random, 0, 3) ? 10 : size_t(uniform(random, 0, int(tree.size) + 2));
  if (uniform(random, 0, 2) == 0) limits.topCandidates = size_t(uniform(random, 0, 12));
  literal::List list;
  literal::rankCallers(reference, list);
  EXPECT_EQ(describeAllEntries(topCallers(tree, rows, excluded, threads, limits)),
            describeAllEntries(literal::topRows(list, rows, excluded)))
      << rows << " rows, at most " << limits.topCandidates << " candidates, "
      << names.size() << " names excluded";
  literal::releaseEntries(list);
}

TEST(CallerStatsDifferential, MatchesTheStepByStepAlgorithms) {
  for (uint64_t seed = 1; seed <= 4000; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random random(seed);
    std::vector<LastCallRecord> log = randomLog(random);
    CallerTree tree;
    literal::Tree reference;
    for (const LastCallRecord& record : log) {
      addCall(tree, record);
      literal::addCall(reference, record);
    }
    expectSameAsReference(tree, reference, random);
    if (HasFatalFailure()) return;
  }
}

// The log cut into stretches at random records: the first few each merged
// into a tree of its own and the trees combined on a few threads into the
// whole; the others, in rounds of a few, merged beside the whole, each
// round's gains added to it and its own trees combined with it before the
// next round (now and then compacted between); and now and then the last
// records merged one by one into the combined tree, as the run does with
// records that arrive while the stretches are read. Edges fall before and
// after names first seen late, over-long names, calls whose seconds wrap
// across stretches, and equal totals; the gains and the ranking take their
// parallel ways from a few entries.
TEST(CallerStatsDifferential, CombinedStretchesMatchTheStepByStepAlgorithms) {
  WorkerPool pool;
  CurrentPool current(pool);
  for (uint64_t seed = 1; seed <= 3000; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random random(seed);
    std::vector<LastCallRecord> log = randomLog(random);
    int records = int(log.size());
    int tail = uniform(random, 0, 2) == 0 ? uniform(random, 0, std::min(records, 5)) : 0;
    std::vector<int> edges = {0, records - tail};
    for (int cuts = uniform(random, 0, 8); cuts > 0; --cuts)
      edges.push_back(uniform(random, 0, records - tail));
    std::sort(edges.begin(), edges.end());

    // The first `first` stretches are combined into the whole, now and then
    // compacted; the later ones are merged beside it, with gains.
    const size_t count = edges.size() - 1;
    const size_t first = size_t(uniform(random, 0, int(count)));
    const unsigned threads = unsigned(uniform(random, 1, 4));
    const size_t parallelIds = size_t(uniform(random, 1, 40));
    std::vector<StretchTree> stretches(first);
    for (size_t s = 0; s < first; ++s) {
      // In groups of one to three, as blocks of a stretch come.
      for (int r = edges[s]; r < edges[s + 1];) {
        const int group = std::min(edges[s + 1] - r, uniform(random, 1, 3));
        addCalls(stretches[s], reinterpret_cast<const unsigned char*>(log.data() + r),
                 size_t(group));
        r += group;
      }
    }
    CallerTree tree;
    combineStretches(stretches, threads, tree);
    if (uniform(random, 0, 1) == 1) compactTree(tree, threads, size_t(uniform(random, 1, 40)));
    for (size_t s = first; s < count;) {
      const size_t round = std::min(count - s, size_t(uniform(random, 1, 3)));
      std::vector<StretchTree> later(round);
      std::vector<StretchGains> gains(round);
      for (size_t k = 0; k < round; ++k, ++s) {
        // The records told are only a guess, which sizes the gains: it
        // may be short, or long.
        const size_t records = size_t(edges[s + 1] - edges[s]);
        prepareGains(tree, gains[k], size_t(uniform(random, 0, int(2 * records + 1))));
        addCallsBeside(tree, gains[k], later[k],
                           reinterpret_cast<const unsigned char*>(log.data() + edges[s]),
                           size_t(edges[s + 1] - edges[s]));
      }
      applyGains(tree, gains, threads, parallelIds);
      combineStretches(later, threads, tree, uniform(random, 0, 1) == 1);
      if (uniform(random, 0, 1) == 1) compactTree(tree, threads, size_t(uniform(random, 1, 40)));
    }
    for (int r = records - tail; r < records; ++r) addCall(tree, log[size_t(r)]);

    literal::Tree reference;
    for (const LastCallRecord& record : log) literal::addCall(reference, record);
    expectSameAsReference(tree, reference, random, threads);
    if (HasFatalFailure()) return;
  }
}

// A log whose callers arrive all through it: every few records a new name,
// the other calls to names seen before, mostly the earliest; now and then
// an over-long name. Every round then brings names, and later rounds call
// them again.
std::vector<LastCallRecord> steadyLog(Random& random) {
  std::vector<LastCallRecord> log;
  const int records = uniform(random, 50, 600), every = uniform(random, 2, 8);
  int seen = 0;
  for (int i = 0; i < records; ++i) {
    int name = seen;
    if (i % every == 0) {
      ++seen;
    } else {
      double u = std::uniform_real_distribution<double>(0, 1)(random);
      name = int(u * u * seen);
    }
    Call call{"steady " + std::to_string(name), int32_t(random())};
    if (uniform(random, 0, 40) == 0) call = {std::string(30, 's'), 5, "", "", 33};
    log.push_back(toRecord(call));
  }
  return log;
}

// A host whose log is `log`, read at offsets.
struct LogHost : FakePlatform {
  explicit LogHost(const std::vector<LastCallRecord>& log) {
    files["D\\Lastcall.Dat"].content.assign(reinterpret_cast<const char*>(log.data()),
                                             log.size() * sizeof(LastCallRecord));
  }
};

// collectCalls() as the run calls it, into `tree`.
void collect(const std::vector<LastCallRecord>& log, CallerTree& tree, unsigned threads,
             const StatsLimits& limits) {
  LogHost host(log);
  LastCallsFile file = openLastCalls(host, "D");
  collectCalls(host, file, tree, threads, limits);
}

// The whole reading on threads, with limits so low that small logs take
// every way a large one takes, in several parts: stretches of a few
// records read a few at a time, a first round of a few, rounds of a
// few new names, the gains and the sorts on threads. Half the logs are
// random, half have their callers arrive all through them.
TEST(CallerStatsDifferential, CollectedOnThreadsMatchesTheStepByStepAlgorithms) {
  WorkerPool pool;
  CurrentPool current(pool);
  for (uint64_t seed = 1; seed <= 1500; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Random random(seed);
    std::vector<LastCallRecord> log = seed % 2 ? randomLog(random) : steadyLog(random);
    StatsLimits limits;
    limits.minStretchRecords = size_t(uniform(random, 1, 20));
    limits.blockRecords = size_t(uniform(random, 1, 6));
    limits.firstRoundShare = size_t(uniform(random, 1, 12));
    limits.roundNames = size_t(uniform(random, 1, 12));
    limits.roundThreads = size_t(uniform(random, 1, 5));
    limits.parallelGainsIds = size_t(uniform(random, 1, 40));
    limits.inPlaceBytes = sizeof(CallerEntry) * size_t(uniform(random, 0, 60));
    const unsigned threads = unsigned(uniform(random, 2, 5));
    CallerTree tree;
    collect(log, tree, threads, limits);
    literal::Tree reference;
    for (const LastCallRecord& record : log) literal::addCall(reference, record);
    expectSameAsReference(tree, reference, random, threads);
    if (HasFatalFailure()) return;
  }
}

// Two names of one hash: searched for among names of one pattern, so that
// the index's probing past a slot of another name is taken.
std::pair<std::string, std::string> namesOfOneHash() {
  std::map<uint32_t, std::string> seen;
  for (int i = 0;; ++i) {
    std::string name = "collider " + std::to_string(i);
    unsigned char bytes[32] = {};  // the key reads 32 bytes
    std::memcpy(bytes, name.data(), name.size());
    uint32_t hash = makeKey(bytes, name.size()).hash;
    auto [at, fresh] = seen.emplace(hash, name);
    if (!fresh) return {at->second, name};
  }
}

// Names that share a hash, in the whole or only after it, and a whole
// with no entry at all: the stretches beside the whole find each name's
// own entry, or none.
TEST(CallerStatsDifferential, BesideAWholeOfSharedHashesOrOfNothing) {
  static const auto [a, b] = namesOfOneHash();
  ASSERT_NE(a, b);
  // The calls of the whole, then those beside it.
  struct Case {
    std::vector<std::string> whole, later;
  } cases[] = {
      {{a}, {b, a, b}},
      {{b}, {a, a, b}},
      {{a, b}, {b, a}},
      {{b, "other", a}, {a, b, "late"}},
      {{}, {a, b, a}},
  };
  WorkerPool pool;
  CurrentPool current(pool);
  Random random(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.whole.size()) + " calls before");
    std::vector<LastCallRecord> log;
    int32_t seconds = 1;
    for (const auto* part : {&c.whole, &c.later})
      for (const std::string& name : *part) log.push_back(toRecord({name, seconds *= 3}));
    CallerTree whole;
    std::vector<StretchTree> first(1), later(1);
    addCalls(first[0], reinterpret_cast<const unsigned char*>(log.data()), c.whole.size());
    if (!c.whole.empty()) combineStretches(first, 1, whole);
    std::vector<StretchGains> gains(1);
    prepareGains(whole, gains[0], c.later.size());
    addCallsBeside(whole, gains[0], later[0],
                   reinterpret_cast<const unsigned char*>(log.data() + c.whole.size()),
                   c.later.size());
    applyGains(whole, gains, 1, 1);
    combineStretches(later, 1, whole);
    literal::Tree reference;
    for (const LastCallRecord& record : log) literal::addCall(reference, record);
    expectSameAsReference(whole, reference, random);
  }
}

// A whole of exactly two full segments, and later calls of 600 of its
// names, the last among them, some twice: the gains, kept by id or in a
// table told of few records, which then grows, reach every id of the whole.
TEST(CallerStatsDifferential, BesideAWholeThatFillsItsLastSegment) {
  const int names = int(2 * EntryArena::kSegmentEntries), later = 605;
  std::vector<LastCallRecord> log;
  for (int i = 0; i < names; ++i) log.push_back(toRecord({"full " + std::to_string(i), i}));
  for (int k = 0; k < later; ++k)
    log.push_back(toRecord({"full " + std::to_string(names - 1 - k % 600), 7 + k}));
  WorkerPool pool;
  CurrentPool current(pool);
  Random random(3);
  for (size_t told : {size_t(5), size_t(names)}) {
    SCOPED_TRACE(told);
    CallerTree whole;
    std::vector<StretchTree> first(1), rest(1);
    addCalls(first[0], reinterpret_cast<const unsigned char*>(log.data()), size_t(names));
    combineStretches(first, 1, whole);
    ASSERT_EQ(whole.arena.idLimit(), size_t(names));
    std::vector<StretchGains> gains(1);
    prepareGains(whole, gains[0], told);
    addCallsBeside(whole, gains[0], rest[0],
                   reinterpret_cast<const unsigned char*>(log.data() + names), later);
    applyGains(whole, gains, 3, 1);
    combineStretches(rest, 1, whole);
    literal::Tree reference;
    for (const LastCallRecord& record : log) literal::addCall(reference, record);
    expectSameAsReference(whole, reference, random);
  }
}

TEST(CallerStatsDifferential, MatchesOnALargerLog) {
  // Many names in random order, many calls each: the index grows many times.
  Random random(99);
  CallerTree tree;
  literal::Tree reference;
  for (int i = 0; i < 60000; ++i) {
    Call call{"caller " + std::to_string(uniform(random, 0, 5000)), uniform(random, 0, 400)};
    if (uniform(random, 0, 50) == 0) call = {std::string(30, 'L'), 1, "", "", 31};
    LastCallRecord record = toRecord(call);
    addCall(tree, record);
    literal::addCall(reference, record);
  }
  expectSameAsReference(tree, reference, random);
}

// The rows of the ranking on four threads and on one, found among the
// callers of the last row's seconds or more, and found in the order of
// every caller: the same.
void expectSameTopRows(CallerTree& threaded, CallerTree& single, const NameTest& excluded) {
  std::vector<const CallerEntry*> top = topCallers(threaded, 10, excluded, 4);
  StatsLimits everyCaller;
  everyCaller.topCandidates = 0;
  std::vector<const CallerEntry*> expected = topCallers(single, 10, excluded, 1, everyCaller);
  ASSERT_EQ(top.size(), 10u);
  EXPECT_EQ(describeAllEntries(top), describeAllEntries(expected));
}

// Trees too large for the step-by-step reference's ranking, ranked on four
// threads and on one: the same post-order and the same rows. Seconds that
// tie often (some 3,000 callers at the most seconds, all candidates) and
// names that share long prefixes.
TEST(CallerStatsDifferential, RanksOnSeveralThreadsAsOnOne) {
  WorkerPool pool;
  CurrentPool current(pool);
  Random random(7);
  CallerTree tree, single;
  for (int i = 0; i < 150000; ++i) {
    Call call{"caller number " + std::to_string(uniform(random, 0, 90000)), uniform(random, 0, 30)};
    if (uniform(random, 0, 500) == 0) call = {std::string(30, 'L'), 1, "", "", 31};
    LastCallRecord record = toRecord(call);
    addCall(tree, record);
    addCall(single, record);
  }
  ASSERT_GT(tree.size, StatsLimits().parallelSortItems);
  EXPECT_EQ(treePostOrder(tree, 4, StatsLimits().parallelSortItems), treePostOrder(single, 1));
  std::set<std::string, std::less<>> names;
  expectSameTopRows(tree, single, someNames(single, 0.2, random, names));
}

// The log read and ranked on four threads with `limits` and on one: the
// same entries in the same order, the same total, the same rows.
void expectFourThreadsAsOne(const std::vector<LastCallRecord>& log, const StatsLimits& limits) {
  WorkerPool pool;
  CurrentPool current(pool);
  CallerTree threaded, single;
  collect(log, threaded, 4, limits);
  collect(log, single, 1, limits);
  ASSERT_EQ(describeAllEntries(postOrderEntries(threaded)),
            describeAllEntries(postOrderEntries(single)));
  double total = sumOnline(threaded), expectedTotal = sumOnline(single);
  EXPECT_EQ(std::memcmp(&total, &expectedTotal, sizeof total), 0);
  expectSameTopRows(threaded, single, NameTest());
}

// A log past the run's own limits, read and ranked on four threads with
// those limits and on one: 400,000 records in stretches of more than the
// least length, 90,000 names first seen all through the first 40% of the
// log (more than the sorts' parallel limit), over-long names, and seconds
// that wrap around.
TEST(CallerStatsDifferential, ALogPastTheRunsLimitsReadsOnThreadsAsOnOne) {
  Random random(2026);
  const int records = 400000, names = 90000;
  std::vector<LastCallRecord> log;
  log.reserve(records);
  int seen = 0;
  for (int i = 0; i < records; ++i) {
    int name;
    if (seen < names && i % 4 != 3 && i < records * 2 / 5) {
      name = seen++;
    } else {
      double u = std::uniform_real_distribution<double>(0, 1)(random);
      name = int(u * u * seen);
    }
    Call call{"caller number " + std::to_string(name), uniform(random, 0, 7200)};
    if (name % 1000 == 7) call.online = int32_t(random());
    if (name % 5000 == 11) call = {std::string(30, char('A' + name % 7)), call.online, "", "", 40};
    log.push_back(toRecord(call));
  }
  ASSERT_EQ(seen, names);
  expectFourThreadsAsOne(log, StatsLimits());
}

// A round whose stretches are shorter than the least length and longer
// than a segment of entries, cut into whole segments but the last: 60,000
// records of names all but a few new, the least length 16,384, so that the
// round after the first goes in four stretches, three of 16,384 records.
TEST(CallerStatsDifferential, ARoundOfShortStretchesInWholeSegmentsReadsAsOnOne) {
  Random random(7);
  std::vector<LastCallRecord> log;
  for (int i = 0; i < 60000; ++i) {
    int name = i % 50 == 49 ? uniform(random, 0, i) : i;
    Call call{"once " + std::to_string(name), uniform(random, 0, 7200)};
    if (i % 3001 == 5) call = {std::string(30, 'O'), call.online, "", "", 35};
    log.push_back(toRecord(call));
  }
  StatsLimits limits;
  limits.minStretchRecords = 16384;
  expectFourThreadsAsOne(log, limits);
}

}  // namespace
}  // namespace quillmar
