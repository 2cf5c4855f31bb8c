#include "stats/caller_tree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "testing/caller_test_support.h"

namespace quillmar {
namespace {

struct TreeCase {
  const char* what;
  std::vector<Call> log;
  const char* postOrder;  // the entries in the post-order of the tree
  double total;
};

const std::string k30(30, 'x');           // a name of the full 30 bytes
const std::string k29 = k30.substr(0, 29);

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.what; }

class TreeTable : public ::testing::TestWithParam<TreeCase> {};

TEST_P(TreeTable, MergesCallsAndWalksInPostOrder) {
  const TreeCase& c = GetParam();
  CallerTree tree;
  for (const Call& call : c.log) addCall(tree, toRecord(call));
  EXPECT_EQ(describeEntries(postOrderEntries(tree)), c.postOrder);
  EXPECT_EQ(sumOnline(tree), c.total);
}

const TreeCase kTreeCases[] = {
    {"worked example",
     {{"Dan", 40}, {"Bea", 60}, {"Fay", 100}, {"Al", 60}, {"Dan", 20}, {"Cy", 60}, {"Fay", 200}},
     "Al 60, Cy 60, Bea 60, Fay 300, Dan 60", 540},
    {"names first appear ascending: a chain along link B",
     {{"Al", 60}, {"Bea", 60}, {"Cy", 60}, {"Dan", 60}, {"Fay", 300}},
     "Fay 300, Dan 60, Cy 60, Bea 60, Al 60", 540},
    {"names first appear descending: a chain along link A",
     {{"Fay", 1}, {"Dan", 2}, {"Cy", 3}, {"Bea", 4}, {"Al", 5}},
     "Al 5, Bea 4, Cy 3, Dan 2, Fay 1", 15},
    {"empty log", {}, "", 0},
    {"case and a trailing blank make other callers",
     {{"bob", 1}, {"BOB", 2}, {"bob ", 4}, {"Bob", 8}, {"bob", 16}},
     "Bob 8, BOB 2, bob  4, bob 17", 31},
    {"a proper prefix is smaller; a byte above 127 is greater than letters",
     {{"Alan", 1}, {"\xC4ke", 2}, {"Al", 4}, {"Zed", 8}},
     "Al 4, Zed 8, \xC4ke 2, Alan 1", 15},
    {"empty names merge into one entry, the smallest",
     {{"Cy", 1}, {"", 2}, {"A", 4}, {"", 8}},
     "A 4,  10, Cy 1", 15},
    {"negative seconds add like any other",
     {{"Al", 100}, {"Al", -30}}, "Al 70", 70},
    {"the seconds wrap around at 32 bits; the total adds the wrapped value",
     {{"Al", 2147483647}, {"Bo", 5}, {"Al", 1}}, "Bo 5, Al -2147483648", -2147483643.0},
    {"the total itself never wraps",
     {{"Al", 2147483647}, {"Bo", 2147483647}, {"Cy", 2147483647}},
     "Cy 2147483647, Bo 2147483647, Al 2147483647", 3.0 * 2147483647.0},
    {"two over-long names with the same 30 bytes never merge",
     {{k30, 1, "", "", 40}, {k30, 2, "", "", 31}},
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx 2, xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx 1", 3},
    {"a 30-byte name merges into the oldest entry with its bytes, over-long or not",
     {{k30, 1, "", "", 255}, {k30, 2, "", "", 31}, {k30, 4}, {k30, 8}},
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx 2, xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx 13", 15},
    {"an over-long name goes after its 30 bytes and before greater names",
     {{k30 + "y", 1}, {"y", 2}, {k29, 4}, {k30, 8, "", "", 40}, {k30, 16}},
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxx 4, xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx 8, y 2, "
     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx 17",
     31},
};

INSTANTIATE_TEST_SUITE_P(Cases, TreeTable, ::testing::ValuesIn(kTreeCases));

TEST(CallerTree, KeepsTheFirstLocationAndTheLastLasttime) {
  CallerTree tree;
  addCall(tree, toRecord({"Al", 10, "Here", "08:00:00"}));
  addCall(tree, toRecord({"Bo", 20, "Bo's place", "twelve bytes"}));
  addCall(tree, toRecord({"Al", 30, "There", "09:30:00"}));
  addCall(tree, toRecord({"Al", 40, "Elsewhere", ""}));
  std::vector<const CallerEntry*> entries = createdEntries(tree);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(fields(*entries[0]), "[Al|Here|80|]");
  EXPECT_EQ(fields(*entries[1]), "[Bo|Bo's place|20|twelve b]");
}

TEST(CallerTree, IgnoresTheBytesBehindEachLength) {
  // The same calls with different bytes behind the name's length: still one
  // caller.
  LastCallRecord a = toRecord({"Al", 1});
  LastCallRecord b = toRecord({"Al", 2});
  std::memset(b.bytes + 4, 'z', 28);
  std::memset(a.bytes + 4, 'q', 28);
  CallerTree tree;
  addCall(tree, a);
  addCall(tree, b);
  EXPECT_EQ(describeEntries(postOrderEntries(tree)), "Al 3");
}

TEST(CallerTree, NamesWithTheSameHashStaySeparate) {
  // Under the index's hash, "hrhdaaa" and "ltteaaa" share a hash, and so do
  // "jaikruc" and "jaikruc" with a zero byte appended (the same bytes once
  // zero-padded): only comparing the names and lengths tells them apart.
  const std::string zero("jaikruc\0", 8);
  CallerTree tree;
  for (const Call& call : std::vector<Call>{{"hrhdaaa", 1}, {"ltteaaa", 2}, {"jaikruc", 4},
                                            {zero, 8}, {"hrhdaaa", 16}, {"ltteaaa", 32},
                                            {"jaikruc", 64}, {zero, 128}})
    addCall(tree, toRecord(call));
  EXPECT_EQ(describeEntries(createdEntries(tree)),
            "hrhdaaa 17, ltteaaa 34, jaikruc 68, " + zero + " 136");
}

// The look-up by name finds exactly the names the callers have, as stored:
// names of one hash, a name with a zero byte behind it, the 30 bytes that
// an over-long name keeps.
TEST(CallerTree, HoldsNameFindsTheCallersNamesOnly) {
  const std::string zero("jaikruc\0", 8);
  CallerTree tree;
  EXPECT_FALSE(holdsName(tree, ""));
  for (const Call& call : std::vector<Call>{{"hrhdaaa", 1}, {"Al", 2}, {"", 4}, {zero, 8},
                                            {k30 + "y", 16, "", "", 31}, {"Al", 32}})
    addCall(tree, toRecord(call));
  struct Lookup { std::string name; bool held; } lookups[] = {
      {"Al", true},      {"", true},       {zero, true},   {k30, true},   {"hrhdaaa", true},
      {"ltteaaa", false},  // the hash of "hrhdaaa"
      {"jaikruc", false},  {"al", false},   {"Al ", false}, {k29, false},
      {k30 + "y", false},  // no caller keeps more than 30 bytes
      {std::string(300, 'A'), false},
  };
  for (const Lookup& l : lookups) EXPECT_EQ(holdsName(tree, l.name), l.held) << l.name;
}

TEST(CallerTree, TotalRoundsInPostOrderWhenItCannotBeExact) {
  // Beyond 2^53 every addition rounds, so the order of the additions shows;
  // from 0.0 that takes more than 2^22 entries. Names first appearing in
  // ascending order make a chain along link B, whose post-order is the
  // reverse of creation: the 2^22 + 1 callers of -2^31 seconds are added
  // first, to -2^53 - 2^31, and then the two of 1 second, each rounded away
  // (to even). In any order that adds the two first, as the exact sum, the
  // total ends 2 higher.
  constexpr int kLarge = (1 << 22) + 1;
  CallerTree tree;
  addCall(tree, toRecord({"a0", 1}));
  addCall(tree, toRecord({"a1", 1}));
  // One record, its name's digits rewritten for each caller.
  LastCallRecord record = toRecord({"b0000000", INT32_MIN});
  char* digits = reinterpret_cast<char*>(record.bytes + kNameLengthOffset + 2);
  for (int i = 0; i < kLarge; ++i) {
    for (int d = 6, n = i; d >= 0; --d, n /= 10) digits[d] = char('0' + n % 10);
    addCall(tree, record);
  }
  ASSERT_EQ(tree.size, size_t(kLarge) + 2);  // every name a caller of its own
  EXPECT_EQ(sumOnline(tree), -(std::ldexp(1.0, 53) + std::ldexp(1.0, 31)));
}

TEST(CallerTree, ChainOfManyNamesNeedsNoDeepWalk) {
  // Names first appearing in ascending order make a chain 200000 deep; every
  // walk over it must still work.
  constexpr int kNames = 200000;
  CallerTree tree;
  char name[16];
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kNames; ++i) {
      std::snprintf(name, sizeof name, "caller%07d", i);
      addCall(tree, toRecord({name, i % 7}));
    }
  }
  std::vector<const CallerEntry*> order = postOrderEntries(tree);
  ASSERT_EQ(order.size(), size_t(kNames));
  EXPECT_EQ(brief(*order.front()), "caller0199999 " + std::to_string(2 * (199999 % 7)));
  EXPECT_EQ(brief(*order.back()), "caller0000000 0");
  EXPECT_EQ(sumOnline(tree), 2.0 * (kNames / 7 * 21 + 0 + 1 + 2));  // 200000 = 7 * 28571 + 3
}

}  // namespace
}  // namespace quillmar
