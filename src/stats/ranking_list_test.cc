/*
 * Checks the ranking by building a caller tree from a short list of calls, ranking it and
 * comparing the list, written out as text, with the expected order. The calls' order matters as
 * much as their seconds: it shapes the tree, and the tree's post-order decides between equal
 * totals. rank() does the building for the table of cases and for the single-caller test, and also
 * checks that the tree is left empty.
 */
#include "stats/ranking_list.h"

#include <gtest/gtest.h>

#include "testing/caller_test_support.h"

namespace quillmar {
namespace {

// The list is returned by value with its arena, since `head` and the links point at entries living
// there; the caller releases them with releaseEntries().
RankingList rank(const std::vector<Call>& log) {
  CallerTree tree;
  for (const Call& call : log) addCall(tree, toRecord(call));
  RankingList list;
  rankCallers(tree, list);
  EXPECT_EQ(tree.size, 0u);
  EXPECT_TRUE(tree.arena.empty());
  return list;
}

struct RankCase {
  const char* what;
  std::vector<Call> log;
  const char* ranking;
};

// GoogleTest finds this overload by argument type and prints the case's description when a test
// fails, in place of the struct's raw bytes.
void PrintTo(const RankCase& c, std::ostream* os) { *os << c.what; }

class RankTable : public ::testing::TestWithParam<RankCase> {};

TEST_P(RankTable, RanksBySecondsTiesInPostOrder) {
  RankingList list = rank(GetParam().log);
  EXPECT_EQ(describe(list), GetParam().ranking);
  // Link B must be null in every entry, as rankCallers() clears it while it sets link A.
  for (const CallerEntry* e = list.head; e != nullptr; e = e->linkA)
    EXPECT_EQ(e->linkB, nullptr);
  releaseEntries(list);
  EXPECT_EQ(list.head, nullptr);
}

// In the first case Dan is the root, Bea and Fay his children, Al and Cy those of Bea, so the
// post-order is Al, Cy, Bea, Fay, Dan. Fay's 300 seconds go first and the four callers with 60
// keep that order. The second case has the same totals, but its ascending names make a chain,
// whose post-order is the reverse of their arrival.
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
    {"eleven callers are all kept",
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

// Both calls fall to one entry: the seconds add up to 7 + 8 = 15, the place stays that of the
// first call, and the last-time text is that of the second.
TEST(RankingList, OneCallerIsCopiedFieldByField) {
  RankingList list = rank({{"Al", 7, "Town", "late hours"}, {"Al", 8, "City", "01:02:03"}});
  ASSERT_NE(list.head, nullptr);
  EXPECT_EQ(fields(*list.head), "[Al|Town|15|01:02:03]");
  EXPECT_EQ(list.head->linkA, nullptr);
  EXPECT_EQ(list.head->linkB, nullptr);
  releaseEntries(list);
}

}  // namespace
}  // namespace quillmar
