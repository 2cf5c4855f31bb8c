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

}  // namespace
}  // namespace quillmar
