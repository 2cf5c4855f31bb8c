/*
 * Checks the ANSI output byte for byte. A table of inputs covers colours, line ends, clears, tabs
 * and special bytes; a double loop covers all 256 colour pairs; two more tests take a finished
 * file apart at the SAUCE record's offsets. The expected bytes are spelled out here instead of
 * being built with pcSgr(), so a mistake there cannot hide itself.
 */
#include "view/ansi_file.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "view/sauce.h"

namespace quillmar::view {
namespace {

using namespace std::literals;

// One row of the table: an input and what renderAnsiText() must make of it.
struct Case {
  const char* name;
  // A view with its own length, since one input holds a NUL byte; the "sv" literals keep what
  // follows it.
  std::string_view input;
  std::string_view text;  // renderAnsiText
  // Lines since the last clear, with an unfinished last line counted: "a\nb" gives 2, "a@CLS@"
  // gives 0.
  int lines;
  bool ice;
};

// Each expected text ends with the reset, even for empty input. Some rows are traps: in
// "mail@XABCD" the "@XAB" is a valid code, so bright cyan on bright green follows "mail" and only
// "CD" remains as text. In "@@X03a" the first "@" is plain text and the second starts the code. In
// the last row NUL gives a blank, the next five bytes give five "?", and "[2J" stays as harmless
// text because its ESC is gone.
const Case kCases[] = {
    {"Empty", ""sv, "\x1b[0m"sv, 0, false},
    {"PlainTextGetsTheDefaultColours", "hello"sv, "\x1b[0;37;40mhello\x1b[0m"sv, 1, false},
    {"YellowOnBlue", "@X1Eyellow on blue"sv, "\x1b[0;1;33;44myellow on blue\x1b[0m"sv, 1, false},
    {"BrightBackground", "@XE1x"sv, "\x1b[0;5;34;43mx\x1b[0m"sv, 1, true},
    {"BrightBothWays", "@XFFx"sv, "\x1b[0;1;5;37;47mx\x1b[0m"sv, 1, true},
    {"UnshownBrightBackgroundSetsNoFlag", "a@XE1"sv, "\x1b[0;37;40ma\x1b[0m"sv, 1, false},

    // Colours: sent before the character that shows them, once.
    {"ColourChangesWithinALine", "@X01+-@X03\\@X01-"sv,
     "\x1b[0;34;40m+-\x1b[0;36;40m\\\x1b[0;34;40m-\x1b[0m"sv, 1, false},
    {"SameColourAgain", "@X03a@X03b@X01@X03c"sv, "\x1b[0;36;40mabc\x1b[0m"sv, 1, false},
    {"TextBeforeTheFirstCode", "a@X07b"sv, "\x1b[0;37;40mab\x1b[0m"sv, 1, false},

    // Line ends: CR LF, and a coloured background reset before them.
    {"CrLfOnBlack", "@X03a\r\nb\r\n"sv, "\x1b[0;36;40ma\r\nb\r\n\x1b[0m"sv, 2, false},
    {"LoneLfBecomesCrLf", "a\nb"sv, "\x1b[0;37;40ma\r\nb\x1b[0m"sv, 2, false},
    {"BackgroundResetAtTheLineEnd", "@X1Ea\r\nb"sv,
     "\x1b[0;1;33;44ma\x1b[0m\r\n\x1b[0;1;33;44mb\x1b[0m"sv, 2, false},
    {"ResetLeavesTheDefaultColours", "@X17a\r\n@X07b"sv,
     "\x1b[0;37;44ma\x1b[0m\r\nb\x1b[0m"sv, 2, false},
    {"EmptyLines", "\r\n\r\n"sv, "\r\n\r\n\x1b[0m"sv, 2, false},
    {"NoLineEndAtTheEnd", "a\r\nlast"sv, "\x1b[0;37;40ma\r\nlast\x1b[0m"sv, 2, false},

    // "@CLS@".
    {"ClearScreen", "old\r\n@CLS@new"sv, "\x1b[0;37;40mold\r\n\x1b[2J\x1b[Hnew\x1b[0m"sv, 1,
     false},
    {"ClearResetsABackground", "@X40a@CLS@b"sv,
     "\x1b[0;30;41ma\x1b[0m\x1b[2J\x1b[H\x1b[0;30;41mb\x1b[0m"sv, 1, false},
    {"ClearAtTheEnd", "a@CLS@"sv, "\x1b[0;37;40ma\x1b[2J\x1b[H\x1b[0m"sv, 0, false},

    // An "@" that is no code stays as it stands.
    {"AtThatIsNoCode", "sysop@Xanadu @X0G @CLS @"sv,
     "\x1b[0;37;40msysop@Xanadu @X0G @CLS @\x1b[0m"sv, 1, false},
    {"DoubleAt", "@@X03a"sv, "\x1b[0;37;40m@\x1b[0;36;40ma\x1b[0m"sv, 1, false},
    {"AddressThatIsACode", "mail@XABCD"sv, "\x1b[0;37;40mmail\x1b[0;1;5;36;42mCD\x1b[0m"sv, 1,
     true},
    {"CutCodeAtTheEnd", "ok@X0"sv, "\x1b[0;37;40mok@X0\x1b[0m"sv, 1, false},

    // Tabs: blanks to the next multiple of 8, in the current colour.
    {"TabAtTheStart", "\tx"sv, "\x1b[0;37;40m        x\x1b[0m"sv, 1, false},
    {"TabInside", "abc\tx"sv, "\x1b[0;37;40mabc     x\x1b[0m"sv, 1, false},
    {"TabOnAStop", "12345678\tx"sv, "\x1b[0;37;40m12345678        x\x1b[0m"sv, 1, false},
    {"TabsCountFromTheLineStart", "abc\r\n\tx"sv, "\x1b[0;37;40mabc\r\n        x\x1b[0m"sv, 2,
     false},
    {"ColouredTab", "@X10\t"sv, "\x1b[0;30;44m        \x1b[0m"sv, 1, false},

    // Bytes: CP437 stays; what a reader acts on becomes "?", NUL a blank.
    {"HighBytesStay", "\xB0\xB1\xB2\xDB \xC9\xCD\xBB B\x81rger \xFF"sv,
     "\x1b[0;37;40m\xB0\xB1\xB2\xDB \xC9\xCD\xBB B\x81rger \xFF\x1b[0m"sv, 1, false},
    {"GlyphControlBytesStay", "\x01\x02\x0b\x0c\x0e\x10\x11\x18\x19\x1c\x1f\x7f"sv,
     "\x1b[0;37;40m\x01\x02\x0b\x0c\x0e\x10\x11\x18\x19\x1c\x1f\x7f\x1b[0m"sv, 1, false},
    {"ActedOnBytesReplaced", "a\0\x07\x08\r\x1a\x1b[2Jb"sv, "\x1b[0;37;40ma ?????[2Jb\x1b[0m"sv, 1,
     false},
};

// GoogleTest finds this by its name and argument type and prints the row's name in a failure
// instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ViewAnsiText : public ::testing::TestWithParam<Case> {};

TEST_P(ViewAnsiText, Bytes) {
  const AnsiText text = renderAnsiText(GetParam().input);
  EXPECT_EQ(text.bytes, GetParam().text);
  EXPECT_EQ(text.lines, GetParam().lines);
  EXPECT_EQ(text.iceColours, GetParam().ice);
}

// The row names become parts of the test names, so they must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Table, ViewAnsiText, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// Every one of the 256 colour pairs: the PC's colour order onto ANSI's,
// bright foregrounds as bold (1), bright backgrounds as blink (5), which
// readers show as bright backgrounds when the iCE flag is set.
TEST(ViewAnsiColours, EveryPair) {
  // Both tables are indexed by the PC colour digit; from 8 on, an entry carries its mode number in
  // front.
  static const char* const kForeground[16] = {
      "30", "34", "32", "36", "31", "35", "33", "37",
      "1;30", "1;34", "1;32", "1;36", "1;31", "1;35", "1;33", "1;37"};
  static const char* const kBackground[16] = {
      "40", "44", "42", "46", "41", "45", "43", "47",
      "5;40", "5;44", "5;42", "5;46", "5;41", "5;45", "5;43", "5;47"};
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int b = 0; b < 16; ++b) {
    for (int f = 0; f < 16; ++f) {
      // The line end is part of the input so that the background reset is checked for each pair as
      // well.
      const std::string input = std::string("@X") + kHex[b] + kHex[f] + "x\r\n";
      std::string fg = kForeground[f];
      std::string bg = kBackground[b];
      // "1;" comes before "5;" and both before the colours.
      std::string modes;
      // Moves the mode from the table entry to the front: for "@XE9", "1;34" and "5;43" become
      // "1;5;" with 34 and 43, which gives "\x1b[0;1;5;34;43m".
      if (f >= 8) modes += "1;", fg = fg.substr(2);
      if (b >= 8) modes += "5;", bg = bg.substr(2);
      const std::string sgr = "\x1b[0;" + modes + fg + ";" + bg + "m";
      // Only background 0 goes without the reset; 8 is not black either, so it gets one.
      const std::string reset = b == 0 ? "" : "\x1b[0m";
      const AnsiText text = renderAnsiText(input);
      EXPECT_EQ(text.bytes, sgr + "x" + reset + "\r\n\x1b[0m") << kHex[b] << kHex[f];
      // The flag depends on the background alone; a bright foreground must not set it.
      EXPECT_EQ(text.iceColours, b >= 8) << kHex[b] << kHex[f];
    }
  }
}

// The record's bytes, field by field.
TEST(ViewAnsiFile, TextEndOfFileAndSauce) {
  // The title holds a dash that code page 437 lacks and an umlaut that it has, and is too long for
  // its field, so conversion and cutting are checked together.
  const std::string file = renderAnsiFile(
      "@CLS@@XE1Top \x81\r\n@X07line 2\r\n",
      {"Top ten \xE2\x80\x94 B\xC3\xBCrger, a title longer than its field",
       "Board \xC3\xA9", "20261224"});
  // The clear comes first with no colour sent yet, so no reset stands before it. "@X07" adds
  // nothing, because the reset at the line end already left that colour.
  const std::string text =
      "\x1b[2J\x1b[H\x1b[0;5;34;43mTop \x81\x1b[0m\r\nline 2\r\n\x1b[0m";
  // An ASSERT, since the offsets below make sense only when the size is right.
  ASSERT_EQ(file.size(), text.size() + 1 + kSauceSize);
  EXPECT_EQ(file.substr(0, text.size()), text);
  EXPECT_EQ(file[text.size()], '\x1a');
  const std::string sauce = file.substr(text.size() + 1);
  EXPECT_EQ(sauce.substr(0, 7), "SAUCE00");
  // The dash's three UTF-8 bytes become one "?", and the cut at 35 counts the converted bytes.
  EXPECT_EQ(sauce.substr(7, 35), "Top ten ? B\x81rger, a title longer th");
  EXPECT_EQ(sauce.substr(42, 20), std::string(20, ' '));       // author
  EXPECT_EQ(sauce.substr(62, 20), "Board \x82" + std::string(13, ' '));
  EXPECT_EQ(sauce.substr(82, 8), "20261224");
  // The size is stored low byte first. The text is 42 bytes long, so one byte holds it and the
  // other three are zero.
  const char size[4] = {char(text.size()), 0, 0, 0};
  EXPECT_EQ(sauce.substr(90, 4), std::string(size, 4));
  EXPECT_EQ(sauce.substr(94, 2), "\x01\x01");                   // character, ANSi
  EXPECT_EQ(sauce.substr(96, 4), std::string("\x50\0\x02\0", 4));  // 80 columns, 2 lines
  EXPECT_EQ(sauce.substr(100, 5), std::string(5, '\0'));
  EXPECT_EQ(sauce[105], '\x01');                                // iCE colours
  // Runs to the end of the record: 7 letters and 15 zeros fill bytes 106 to 127.
  EXPECT_EQ(sauce.substr(106), "IBM VGA" + std::string(15, '\0'));
}

TEST(ViewAnsiFile, NoIceFlagWithoutBrightBackgrounds) {
  // 0x1F has a bright foreground on a plain blue background, the case most easily mistaken for iCE
  // colours.
  const std::string file = renderAnsiFile("@X1Fa\r\n", {"t", "", "20260101"});
  // Counted back from the end of the file, where the record starts kSauceSize bytes before the
  // end.
  EXPECT_EQ(file[file.size() - kSauceSize + 105], '\0');
  // A short title is filled up with blanks, not zeros: 1 letter and 34 blanks.
  EXPECT_EQ(file.substr(file.size() - kSauceSize + 7, 35), "t" + std::string(34, ' '));
}

}  // namespace
}  // namespace quillmar::view
