/*
 * Pins the byte limits of joined and opened names on both sides of each cut, and that joining
 * leaves doubled separators and spaces alone.
 */
#include "platform/dos_name.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

TEST(JoinName, KeepsEveryByteAndCapsAt255) {
  EXPECT_EQ(joinName("C:\\BBS\\", "\\config."), "C:\\BBS\\\\config.");
  EXPECT_EQ(joinName("", "\\Lastcall.Dat"), "\\Lastcall.Dat");
  EXPECT_EQ(joinName(" dir ", "x"), " dir x");
  // 250 bytes leave room for five more, so only "\conf" survives.
  std::string head(250, 'a');
  EXPECT_EQ(joinName(head, "\\config.1"), head + "\\conf");
  EXPECT_EQ(joinName(std::string(300, 'b'), "x"), std::string(255, 'b'));
}

TEST(OpenName, CutsAtZeroByteAnd79Bytes) {
  // The explicit length 7 keeps the bytes after the embedded zero in the input.
  struct Case { std::string name, opened; } cases[] = {
      {"C:\\BBS\\config.1", "C:\\BBS\\config.1"},
      {std::string("C:\\B\0BS", 7), "C:\\B"},
      {std::string(79, 'n'), std::string(79, 'n')},
      {std::string(80, 'n'), std::string(79, 'n')},
      {std::string(70, 'd') + "\\Lastcall.Dat", std::string(70, 'd') + "\\Lastcall"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(openName(c.name), c.opened) << c.name;
}

}  // namespace
}  // namespace quillmar
