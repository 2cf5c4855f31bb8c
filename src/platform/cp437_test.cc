#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar {
namespace {

// The PC's code page 437 as it is usually charted, one row of 16 per line
// (0x00 as a space, 0xFF the no-break space).
const char* const kChart[16] = {
    " ☺☻♥♦♣♠•◘○◙♂♀♪♫☼",   // 00
    "►◄↕‼¶§▬↨↑↓→←∟↔▲▼",   // 10
    " !\"#$%&'()*+,-./",  // 20
    "0123456789:;<=>?",   // 30
    "@ABCDEFGHIJKLMNO",   // 40
    "PQRSTUVWXYZ[\\]^_",  // 50
    "`abcdefghijklmno",   // 60
    "pqrstuvwxyz{|}~⌂",   // 70
    "ÇüéâäàåçêëèïîìÄÅ",   // 80
    "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ",   // 90
    "áíóúñÑªº¿⌐¬½¼¡«»",   // A0
    "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",   // B0
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧",   // C0
    "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀",   // D0
    "αßΓπΣσµτΦΘΩδ∞φε∩",   // E0
    "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0",  // F0
};

TEST(Cp437, EveryByteShowsItsChartGlyph) {
  for (int row = 0; row < 16; ++row) {
    std::string shown;
    for (int column = 0; column < 16; ++column) {
      appendCp437Glyph(shown, static_cast<unsigned char>(row * 16 + column));
    }
    EXPECT_EQ(shown, kChart[row]) << "row " << std::hex << row * 16;
  }
}

// Back from UTF-8: every printable glyph of the chart finds its byte; the
// control glyphs, other characters and invalid bytes become "?".
TEST(Cp437, Utf8BackToBytes) {
  std::string glyphs;
  std::string bytes;
  for (int byte = 0x20; byte < 0x100; ++byte) {
    appendCp437Glyph(glyphs, static_cast<unsigned char>(byte));
    bytes += static_cast<char>(byte);
  }
  EXPECT_EQ(cp437FromUtf8(glyphs), bytes);
  EXPECT_EQ(cp437FromUtf8("Top – ☺\t\xC3(\xE2\x80 €"), "Top ? ??" "?(" "?? ?");
  EXPECT_EQ(cp437FromUtf8(""), "");
}

TEST(Cp437, FromUtf8ExactlyOnlyWhenEveryCharacterHasAByte) {
  struct Case { std::string utf8; bool mapped; std::string bytes; } cases[] = {
      {"", true, ""},
      {"Ann\t1", true, "Ann\t1"},                          // ASCII as itself
      {"J\xC3\xBCrgen M\xC3\xBCller", true, "J\x81rgen M\x81ller"},
      {"\xE2\x96\x88\xE2\x8C\x82\xC2\xA0\xE2\x98\xBA", true, "\xDB\x7F\xFF\x01"},  // █⌂ nbsp ☺
      {"M\xC3\xBCller\xE2\x82\xAC", false, ""},             // no €
      {"J\x81rgen", false, ""},                             // not UTF-8
      {"\xEF\xBF\xBD", false, ""},                           // U+FFFD has no byte
      {"\xC3", false, ""},                                  // cut sequence
  };
  for (const Case& c : cases) {
    std::string bytes = "untouched";
    EXPECT_EQ(cp437FromUtf8Exactly(c.utf8, &bytes), c.mapped) << c.utf8;
    if (c.mapped) {
      EXPECT_EQ(bytes, c.bytes) << c.utf8;
    }
  }
}

}  // namespace
}  // namespace quillmar
