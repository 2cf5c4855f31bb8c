/*
 * Checks topCallers() on small logs whose rankings are written out as text. The helper top()
 * merges a log call by call into a tree, ranks it and describes the rows, once for each entry of
 * kWays, so that the search among candidates and the order of every caller must give the same
 * rows, on one thread and on three. One table of cases asks for the whole ranking, the other
 * limits the rows and leaves names out. A last test takes the rows directly, to see that they
 * point at the tree's own entries.
 */
#include "stats/tree_order.h"

#include <gtest/gtest.h>

#include <set>

#include "stats/workers.h"
#include "testing/caller_test_support.h"

namespace quillmar {
namespace {

// The ways to the same rows: the search among the callers of the last
// row's seconds or more, on one thread and on three, and the order of
// every caller when even one such caller is too many.
struct Way {
  const char* what;
  unsigned threads;
  StatsLimits limits;
};
// The first way gives the text the others are held to. With parallelSortItems at 1 a tree of one
// caller already keeps its three threads, where the default would drop them to one. With
// topCandidates at 0 a single candidate is more than allowed, so topCallers() puts every caller in
// order.
const Way kWays[] = {
    {"candidates, one thread", 1, StatsLimits()},
    {"candidates, three threads", 3, StatsLimits{.parallelSortItems = 1}},
    {"every caller, one thread", 1, StatsLimits{.topCandidates = 0}},
    {"every caller, three threads", 3, StatsLimits{.parallelSortItems = 1, .topCandidates = 0}},
};

// The rows for `rows` callers of `log`, leaving out `excluded`; the same
// every way, or a failure.
std::string top(const std::vector<Call>& log, size_t rows,
                const std::set<std::string, std::less<>>& excluded = {}) {
  WorkerPool pool;
  // Declared after the pool, so it goes before the pool does, and both last through every
  // topCallers() call below.
  CurrentPool current(pool);
  NameTest test;
  // With nobody to leave out, `test` stays an empty function, which topCallers() takes as no
  // exclusions. The set's std::less<> lets count() look up a string_view without making a string.
  if (!excluded.empty()) test = [&](std::string_view name) { return excluded.count(name) > 0; };
  std::string first;
  for (const Way& way : kWays) {
    // A new tree for each way: ordering every caller releases the name index, so a tree already
    // ranked cannot be merged into again.
    CallerTree tree;
    for (const Call& call : log) addCall(tree, toRecord(call));
    // The rows point into `tree`, so they are turned into text before it goes at the end of the
    // pass.
    std::string text = describeEntries(topCallers(tree, rows, test, way.threads, way.limits));
    if (&way == kWays) first = text;
    EXPECT_EQ(text, first) << way.what;
  }
  return first;
}

struct RankCase {
  const char* what;
  std::vector<Call> log;
  const char* ranking;
};

void PrintTo(const RankCase& c, std::ostream* os) { *os << c.what; }

class RankTable : public ::testing::TestWithParam<RankCase> {};

// No case has as many as 100 callers, so no heap fills, the least seconds stay INT32_MIN, and
// every caller is ranked.
TEST_P(RankTable, RanksBySecondsTiesInPostOrder) {
  EXPECT_EQ(top(GetParam().log, 100), GetParam().ranking);
}

// In the worked example Dan is the root, Bea and Fay are below him, and Al and Cy below Bea. The
// post-order is Al, Cy, Bea, Fay, Dan; Fay's 300 seconds go first and the four at 60 keep that
// order, Dan with 40 + 20.
const RankCase kRankCases[] = {
    {"worked example",
     {{"Dan", 40}, {"Bea", 60}, {"Fay", 100}, {"Al", 60}, {"Dan", 20}, {"Cy", 60}, {"Fay", 200}},
     "Fay 300, Al 60, Cy 60, Bea 60, Dan 60"},
    {"worked example, names first appearing in ascending order",
     {{"Al", 60}, {"Bea", 60}, {"Cy", 60}, {"Dan", 40}, {"Fay", 100}, {"Dan", 20}, {"Fay", 200}},
     "Fay 300, Dan 60, Cy 60, Bea 60, Al 60"},
    {"empty log", {}, ""},
    {"all equal: post-order of the tree, neither alphabetical nor first appearance",
     {{"Dan", 60}, {"Bea", 60}, {"Fay", 60}, {"Al", 60}, {"Cy", 60}},
     "Al 60, Cy 60, Bea 60, Fay 60, Dan 60"},
    {"eleven callers are all ranked",
     {{"f", 6}, {"c", 3}, {"i", 9}, {"a", 1}, {"k", 11}, {"e", 5}, {"b", 2}, {"j", 10},
      {"d", 4}, {"h", 8}, {"g", 7}},
     "k 11, j 10, i 9, h 8, g 7, f 6, e 5, d 4, c 3, b 2, a 1"},
    {"negative totals rank below zero", {{"m", -5}, {"b", 0}, {"z", 3}}, "z 3, b 0, m -5"},
    {"negative totals rank below zero, other visit order", {{"b", 3}, {"z", -5}, {"m", 0}},
     "b 3, m 0, z -5"},
    {"a wrapped total ranks by its negative value",
     {{"Al", 2147483647}, {"Bo", 0}, {"Cy", -1}, {"Al", 1}},
     "Bo 0, Cy -1, Al -2147483648"},
    // With X first, the root: the last of the post-order D, C, B, A, X.
    {"strictly more seconds than the head goes first",
     {{"X", 6}, {"A", 5}, {"B", 3}, {"C", 3}, {"D", 1}}, "X 6, A 5, C 3, B 3, D 1"},
    {"as many seconds as the head goes behind it",
     {{"X", 5}, {"A", 5}, {"B", 3}, {"C", 3}, {"D", 1}}, "A 5, X 5, C 3, B 3, D 1"},
    {"between two totals",
     {{"X", 4}, {"A", 5}, {"B", 3}, {"C", 3}, {"D", 1}}, "A 5, X 4, C 3, B 3, D 1"},
    {"behind every tie visited before",
     {{"X", 3}, {"A", 5}, {"B", 3}, {"C", 3}, {"D", 1}}, "A 5, C 3, B 3, X 3, D 1"},
    {"as many seconds as the last goes last",
     {{"X", 1}, {"A", 5}, {"B", 3}, {"C", 3}, {"D", 1}}, "A 5, C 3, B 3, D 1, X 1"},
    {"fewer seconds than all goes last",
     {{"X", -9}, {"A", 5}, {"B", 3}, {"C", 3}, {"D", 1}}, "A 5, C 3, B 3, D 1, X -9"},
    {"a later visit with more seconds goes before an earlier one",
     {{"Bo", 7}, {"Al", 3}}, "Bo 7, Al 3"},
    {"over-long names stay separate callers",
     {{std::string(30, 'q'), 5, "", "", 31}, {std::string(30, 'q'), 5, "", "", 31}, {"a", 5}},
     "a 5, qqqqqqqqqqqqqqqqqqqqqqqqqqqqqq 5, qqqqqqqqqqqqqqqqqqqqqqqqqqqqqq 5"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RankTable, ::testing::ValuesIn(kRankCases));

// Twelve callers of equal seconds, named first as a, l, b, k, c, j, ...: a
// tree that zigzags, whose post-order (g, f, h, e, i, d, j, c, k, b, l, a)
// is neither the order of names nor of first calls.
std::vector<Call> zigzag(int32_t seconds = 60) {
  std::vector<Call> log;
  // The two letters close in from both ends and stop once they have crossed, after f and g. So g
  // is merged last, lies deepest and comes first in the post-order.
  for (char low = 'a', high = 'l'; low < high; ++low, --high) {
    log.push_back({std::string(1, low), seconds});
    log.push_back({std::string(1, high), seconds});
  }
  return log;
}

struct RowsCase {
  const char* what;
  std::vector<Call> log;
  size_t rows;
  std::set<std::string, std::less<>> excluded;
  const char* top;
};

void PrintTo(const RowsCase& c, std::ostream* os) { *os << c.what; }

class RowsTable : public ::testing::TestWithParam<RowsCase> {};

TEST_P(RowsTable, TakesTheFirstRowsOfTheRankingNotExcluded) {
  EXPECT_EQ(top(GetParam().log, GetParam().rows, GetParam().excluded), GetParam().top);
}

// Defined ahead of kRowsCases, which copies it while being initialised itself.
const std::string kLong(30, 'q');

// With two rows, the eleven callers show the pruning on one thread under default limits. f, c, i
// and k are met, which makes four, twice the rows; the heap then holds 9 and 11, so f and c go.
// Later j raises the fewest to 10, and i goes after the walk.
const RowsCase kRowsCases[] = {
    {"ten of twelve ties, in post-order", zigzag(), 10, {},
     "g 60, f 60, h 60, e 60, i 60, d 60, j 60, c 60, k 60, b 60"},
    {"the caller above the ties comes first",
     [] { auto log = zigzag(); log.push_back({"i", 1}); return log; }(), 10, {},
     "i 61, g 60, f 60, h 60, e 60, d 60, j 60, c 60, k 60, b 60"},
    {"excluded ties let later ones in", zigzag(), 10, {"g", "d", "zz"},
     "f 60, h 60, e 60, i 60, j 60, c 60, k 60, b 60, l 60, a 60"},
    {"an excluded caller above the ties takes no row",
     [] { auto log = zigzag(); log.push_back({"i", 1}); return log; }(), 3, {"i"},
     "g 60, f 60, h 60"},
    {"the worked example without its top caller",
     {{"Dan", 40}, {"Bea", 60}, {"Fay", 100}, {"Al", 60}, {"Dan", 20}, {"Cy", 60}, {"Fay", 200}},
     10, {"Fay"}, "Al 60, Cy 60, Bea 60, Dan 60"},
    {"every caller excluded", zigzag(), 10,
     {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}, ""},
    {"fewer callers than rows", {{"b", 1}, {"a", 2}}, 10, {}, "a 2, b 1"},
    {"one row", zigzag(), 1, {}, "g 60"},
    {"callers met before the rows' seconds rose are let go on the way",
     {{"f", 6}, {"c", 3}, {"i", 9}, {"a", 1}, {"k", 11}, {"e", 5}, {"b", 2}, {"j", 10},
      {"d", 4}, {"h", 8}, {"g", 7}},
     2, {}, "k 11, j 10"},
    {"no rows", zigzag(), 0, {}, ""},
    {"every entry of an excluded over-long name takes no row",
     {{kLong, 5, "", "", 31}, {"r", 5}, {kLong, 5, "", "", 40}, {kLong, 5}, {"p", 5}}, 10,
     {kLong}, "p 5, r 5"},
    {"entries of one over-long name are callers of their own",
     {{kLong, 5, "", "", 31}, {"r", 5}, {kLong, 7, "", "", 40}, {kLong, 5, "", "", 33}, {"p", 5}},
     3, {}, "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqq 7, p 5, qqqqqqqqqqqqqqqqqqqqqqqqqqqqqq 5"},
    {"names that share their first 8 bytes",
     {{"prefixed m", 3}, {"prefixed c", 3}, {"prefixed x", 3}, {"prefixed", 3}, {"prefixed d", 3},
      {"prefixee", 3}, {"prefixed w", 3}},
     4, {"prefixed c"}, "prefixed 3, prefixed d 3, prefixed w 3, prefixee 3"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RowsTable, ::testing::ValuesIn(kRowsCases));

TEST(TopCallers, TheRowsAreTheTreesEntries) {
  CallerTree tree;
  addCall(tree, toRecord({"Al", 7, "Town", "late hours"}));
  addCall(tree, toRecord({"Al", 8, "City", "01:02:03"}));
  std::vector<const CallerEntry*> rows = topCallers(tree, 10);
  // Ends the test on a wrong count, since rows[0] is read next.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], &tree.arena.at(0));
  // Both calls went into one entry: the seconds add up to 15, the town stays the first call's, and
  // the last-time text is the second's.
  EXPECT_EQ(fields(*rows[0]), "[Al|Town|15|01:02:03]");
}

}  // namespace
}  // namespace quillmar
