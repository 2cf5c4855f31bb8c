// The indexed caller tree and sorted ranking against the step-by-step
// reference, on seeded random logs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "stats/base_gains.h"
#include "stats/caller_tree.h"
#include "stats/combined_tree.h"
#include "stats/radix_sort.h"
#include "stats/ranking_list.h"
#include "stats/workers.h"
#include "testing/caller_test_support.h"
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

std::string describeAll(const RankingList& list) {
  std::string text;
  for (const CallerEntry* e = list.head; e != nullptr; e = e->linkA) {
    text += fields(*e);
    if (e->linkB != nullptr) text += "(link B set)";
  }
  return text;
}

template <typename Entries>
std::string describeAllEntries(const Entries& entries) {
  std::string text;
  for (const CallerEntry* e : entries) text += fields(*e);
  return text;
}

// Checks `tree` against `reference`, built from the same log: the entries in
// post-order, the grand total and the ranking. Releases both.
void expectSameAsReference(CallerTree& tree, literal::Tree& reference) {
  ASSERT_EQ(describeAllEntries(postOrderEntries(tree)),
            describeAllEntries(literal::postOrder(reference)));

  double total = sumOnline(tree), expectedTotal = 0.0;
  literal::sumOnline(reference, expectedTotal);
  ASSERT_EQ(std::memcmp(&total, &expectedTotal, sizeof total), 0)
      << total << " vs " << expectedTotal;

  RankingList list, expectedList;
  rankCallers(tree, list);
  literal::rankCallers(reference, expectedList);
  EXPECT_EQ(describeAll(list), describeAll(expectedList));
  EXPECT_EQ(tree.size, 0u);
  releaseEntries(list);
  literal::releaseEntries(expectedList);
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
    expectSameAsReference(tree, reference);
    if (HasFatalFailure()) return;
  }
}

// The log cut into stretches at random records: the first few each merged
// into a tree of its own and the trees combined on a few threads into a
// base; the others merged beside the base, their gains added to it and
// their own trees combined with it; and now and then the last
// records merged one by one into the combined tree, as the run does with
// records that arrive while the stretches are read. Edges fall before and
// after names first seen late, over-long names, calls whose seconds wrap
// across stretches, and equal totals.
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
    for (int cuts = uniform(random, 0, 6); cuts > 0; --cuts)
      edges.push_back(uniform(random, 0, records - tail));
    std::sort(edges.begin(), edges.end());

    // The first `first` stretches are combined into a base, now and then
    // compacted; the later ones are merged beside it, with gains.
    const size_t count = edges.size() - 1;
    const size_t first = size_t(uniform(random, 0, int(count)));
    const unsigned threads = unsigned(uniform(random, 1, 4));
    std::vector<CallerTree> stretches(first), later(count - first);
    for (size_t s = 0; s < count; ++s) {
      CallerTree& stretch = s < first ? stretches[s] : later[s - first];
      stretch.stretch = true;
      if (s < first)
        for (int r = edges[s]; r < edges[s + 1]; ++r) addCall(stretch, log[size_t(r)]);
    }
    CallerTree tree;
    combineStretches(stretches, threads, tree);
    if (uniform(random, 0, 1) == 1) compactTree(tree, threads);
    std::vector<BaseGains> gains(later.size());
    for (size_t s = first; s < count; ++s) {
      prepareGains(tree, gains[s - first]);
      addCallsBesideBase(tree, gains[s - first], later[s - first],
                         reinterpret_cast<const unsigned char*>(log.data() + edges[s]),
                         size_t(edges[s + 1] - edges[s]));
    }
    applyGains(tree, gains, threads);
    combineStretches(later, threads, tree);
    for (int r = records - tail; r < records; ++r) addCall(tree, log[size_t(r)]);

    literal::Tree reference;
    for (const LastCallRecord& record : log) literal::addCall(reference, record);
    expectSameAsReference(tree, reference);
    if (HasFatalFailure()) return;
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
  double expectedTotal = 0.0;
  literal::sumOnline(reference, expectedTotal);
  EXPECT_EQ(sumOnline(tree), expectedTotal);
  RankingList list, expectedList;
  rankCallers(tree, list);
  literal::rankCallers(reference, expectedList);
  EXPECT_EQ(describeAll(list), describeAll(expectedList));
  releaseEntries(list);
  literal::releaseEntries(expectedList);
}

// Trees too large for the step-by-step reference's ranking, ranked on four
// threads and on one: the same post-order and the same list. Seconds that
// tie often and names that share long prefixes.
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
  ASSERT_GT(tree.size, kParallelSortItems);
  EXPECT_EQ(treePostOrder(tree, 4), treePostOrder(single, 1));
  RankingList list, expected;
  rankCallers(tree, list, 4);
  rankCallers(single, expected, 1);
  EXPECT_EQ(describeAll(list), describeAll(expected));
}

}  // namespace
}  // namespace quillmar
