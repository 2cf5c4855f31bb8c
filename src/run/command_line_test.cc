#include "run/command_line.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

TEST(SplitArguments, SeparatesAtEveryByteUpTo32) {
  using Args = std::vector<std::string>;
  struct Case { std::string tail; Args args; } cases[] = {
      {"", {}},
      {" \t \r\n", {}},
      {"1", {"1"}},
      {"  1   out.bbs  ", {"1", "out.bbs"}},
      {"1\tout\x01x", {"1", "out", "x"}},
      {"\"1 out\"", {"\"1", "out\""}},
      {"Ab \xE9t\xFF", {"Ab", "\xE9t\xFF"}},
      {std::string("a\0b", 3), {"a", "b"}},
      {"1 out third fourth", {"1", "out", "third", "fourth"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitArguments(c.tail), c.args) << c.tail;
}

TEST(SplitArguments, KeepsLongTails) {
  // No 127-byte cut: a long name must reach the run whole.
  std::string name(300, 'n');
  EXPECT_EQ(splitArguments("1 " + name), (std::vector<std::string>{"1", name}));
}

TEST(CutHostArgument, FindsTheHostArgumentThatGoesOnPastTheWord) {
  // The host's arguments as a POSIX host joins them; the word is the second
  // argument of the split.
  struct Case {
    std::vector<std::string> host;
    std::string argument;  // the host argument it was cut out of, "" for none
    size_t cutAt = 0;
  } cases[] = {
      {{"1", "/srv/My BBS/top.bbs"}, "/srv/My BBS/top.bbs", 7},
      {{"1", "My\tBBS"}, "My\tBBS", 2},
      {{"1 /srv/My BBS/top.bbs"}, "1 /srv/My BBS/top.bbs", 9},
      {{"1", "x y", "third"}, "x y", 1},
      {{"1", "TOP.BBS"}, ""},
      {{"1 TOP.BBS"}, ""},               // node and outfile in one argument
      {{"1", "TOP.BBS", "third"}, ""},   // a third argument is ignored
      {{"1 TOP.BBS", "third word"}, ""},
      {{"1", "TOP.BBS  "}, ""},          // blanks alone cut nothing off
      {{"  1", " TOP.BBS"}, ""},
  };
  for (const Case& c : cases) {
    std::string tail;
    std::vector<TailSpan> host;
    for (const std::string& arg : c.host) {
      if (!tail.empty()) tail += ' ';
      host.push_back(TailSpan{tail.size(), tail.size() + arg.size()});
      tail += arg;
    }
    TailSpan word = argumentSpans(tail).at(1);
    size_t cutAt = 0;
    TailSpan cut = cutHostArgument(tail, word, host, &cutAt);
    EXPECT_EQ(tail.substr(cut.start, cut.end - cut.start), c.argument) << tail;
    if (!c.argument.empty()) {
      EXPECT_EQ(cutAt, c.cutAt) << tail;
    }
    // A host that hands over one text, as DOS did, cuts nothing.
    EXPECT_EQ(cutHostArgument(tail, word, {}, &cutAt), TailSpan{}) << tail;
  }
}

}  // namespace
}  // namespace quillmar
