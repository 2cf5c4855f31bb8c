/*
 * Checks the renderers against exact expected text. One table of cases drives three parameterized
 * tests: the terminal text and the HTML block are compared with their columns, and the plain text
 * with the HTML column after its markup is undone, so a new row is checked in all three forms.
 * Separate tests send the 256 byte values through the renderers, check plain text written out by
 * hand and look for pieces of the whole page. scanToken() and ansiColour() are reached only
 * through the renderers.
 */
#include "view/render.h"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace quillmar::view {
namespace {

using namespace std::literals;

// The views point into string literals, which live as long as the program, so a row can be copied
// freely. The sv suffix on the literals matters for a zero byte: "a\0b"sv has three bytes, while a
// view made from the plain literal would stop after the "a".
struct Case {
  // Becomes the last part of the test's name, so GoogleTest needs it to be unique in the table and
  // made of letters, digits and underscores.
  const char* name;
  // Code page 437 bytes, hence the \x escapes from 0x80 up. Such an escape swallows each
  // hexadecimal digit after it, so a literal has to be split before a following letter from a to
  // f.
  std::string_view input;
  // UTF-8, with the glyphs typed directly, so the compiler has to read the source and store its
  // strings as UTF-8.
  std::string_view ansi;  // renderAnsi
  // Serves twice: as the expected HTML and as the source of the expected plain text.
  std::string_view html;  // renderHtmlText
};

// Each input with its exact terminal text and its exact HTML block content.
const Case kCases[] = {
    {"Empty", ""sv, ""sv, ""sv},
    {"PlainText", "hello"sv, "hello"sv,
     "<span class=\"b0 f7\">hello</span>"sv},

    // Every foreground on black: PC order 0-7 onto ANSI 30-37, 8-F onto 90-97.
    {"Fg0Black", "@X00x"sv, "\x1b[30;40mx\x1b[0m"sv, "<span class=\"b0 f0\">x</span>"sv},
    {"Fg1Blue", "@X01x"sv, "\x1b[34;40mx\x1b[0m"sv, "<span class=\"b0 f1\">x</span>"sv},
    {"Fg2Green", "@X02x"sv, "\x1b[32;40mx\x1b[0m"sv, "<span class=\"b0 f2\">x</span>"sv},
    {"Fg3Cyan", "@X03x"sv, "\x1b[36;40mx\x1b[0m"sv, "<span class=\"b0 f3\">x</span>"sv},
    {"Fg4Red", "@X04x"sv, "\x1b[31;40mx\x1b[0m"sv, "<span class=\"b0 f4\">x</span>"sv},
    {"Fg5Magenta", "@X05x"sv, "\x1b[35;40mx\x1b[0m"sv, "<span class=\"b0 f5\">x</span>"sv},
    {"Fg6Brown", "@X06x"sv, "\x1b[33;40mx\x1b[0m"sv, "<span class=\"b0 f6\">x</span>"sv},
    {"Fg7LightGrey", "@X07x"sv, "\x1b[37;40mx\x1b[0m"sv, "<span class=\"b0 f7\">x</span>"sv},
    {"Fg8DarkGrey", "@X08x"sv, "\x1b[90;40mx\x1b[0m"sv, "<span class=\"b0 f8\">x</span>"sv},
    {"Fg9LightBlue", "@X09x"sv, "\x1b[94;40mx\x1b[0m"sv, "<span class=\"b0 f9\">x</span>"sv},
    {"FgALightGreen", "@X0Ax"sv, "\x1b[92;40mx\x1b[0m"sv, "<span class=\"b0 fA\">x</span>"sv},
    {"FgBLightCyan", "@X0Bx"sv, "\x1b[96;40mx\x1b[0m"sv, "<span class=\"b0 fB\">x</span>"sv},
    {"FgCLightRed", "@X0Cx"sv, "\x1b[91;40mx\x1b[0m"sv, "<span class=\"b0 fC\">x</span>"sv},
    {"FgDLightMagenta", "@X0Dx"sv, "\x1b[95;40mx\x1b[0m"sv, "<span class=\"b0 fD\">x</span>"sv},
    {"FgEYellow", "@X0Ex"sv, "\x1b[93;40mx\x1b[0m"sv, "<span class=\"b0 fE\">x</span>"sv},
    {"FgFWhite", "@X0Fx"sv, "\x1b[97;40mx\x1b[0m"sv, "<span class=\"b0 fF\">x</span>"sv},

    // Every background under light grey: 0-7 onto 40-47, 8-F (bright) onto
    // 100-107.
    {"Bg0Black", "@X07x"sv, "\x1b[37;40mx\x1b[0m"sv, "<span class=\"b0 f7\">x</span>"sv},
    {"Bg1Blue", "@X17x"sv, "\x1b[37;44mx\x1b[0m"sv, "<span class=\"b1 f7\">x</span>"sv},
    {"Bg2Green", "@X27x"sv, "\x1b[37;42mx\x1b[0m"sv, "<span class=\"b2 f7\">x</span>"sv},
    {"Bg3Cyan", "@X37x"sv, "\x1b[37;46mx\x1b[0m"sv, "<span class=\"b3 f7\">x</span>"sv},
    {"Bg4Red", "@X47x"sv, "\x1b[37;41mx\x1b[0m"sv, "<span class=\"b4 f7\">x</span>"sv},
    {"Bg5Magenta", "@X57x"sv, "\x1b[37;45mx\x1b[0m"sv, "<span class=\"b5 f7\">x</span>"sv},
    {"Bg6Brown", "@X67x"sv, "\x1b[37;43mx\x1b[0m"sv, "<span class=\"b6 f7\">x</span>"sv},
    {"Bg7LightGrey", "@X77x"sv, "\x1b[37;47mx\x1b[0m"sv, "<span class=\"b7 f7\">x</span>"sv},
    {"Bg8DarkGrey", "@X87x"sv, "\x1b[37;100mx\x1b[0m"sv, "<span class=\"b8 f7\">x</span>"sv},
    {"Bg9LightBlue", "@X97x"sv, "\x1b[37;104mx\x1b[0m"sv, "<span class=\"b9 f7\">x</span>"sv},
    {"BgALightGreen", "@XA7x"sv, "\x1b[37;102mx\x1b[0m"sv, "<span class=\"bA f7\">x</span>"sv},
    {"BgBLightCyan", "@XB7x"sv, "\x1b[37;106mx\x1b[0m"sv, "<span class=\"bB f7\">x</span>"sv},
    {"BgCLightRed", "@XC7x"sv, "\x1b[37;101mx\x1b[0m"sv, "<span class=\"bC f7\">x</span>"sv},
    {"BgDLightMagenta", "@XD7x"sv, "\x1b[37;105mx\x1b[0m"sv, "<span class=\"bD f7\">x</span>"sv},
    {"BgEYellow", "@XE7x"sv, "\x1b[37;103mx\x1b[0m"sv, "<span class=\"bE f7\">x</span>"sv},
    {"BgFWhite", "@XF7x"sv, "\x1b[37;107mx\x1b[0m"sv, "<span class=\"bF f7\">x</span>"sv},

    {"YellowOnBlue", "@X1Eyellow on blue"sv, "\x1b[93;44myellow on blue\x1b[0m"sv,
     "<span class=\"b1 fE\">yellow on blue</span>"sv},
    {"LightBlueOnLightRed", "@XC9x"sv, "\x1b[94;101mx\x1b[0m"sv,
     "<span class=\"bC f9\">x</span>"sv},
    {"LowerCaseHexDigits", "@Xc9x"sv, "\x1b[94;101mx\x1b[0m"sv,
     "<span class=\"bC f9\">x</span>"sv},
    {"ColouredSpaces", "@X40  "sv, "\x1b[30;41m  \x1b[0m"sv,
     "<span class=\"b4 f0\">  </span>"sv},

    // How colours are sent and spans cut.
    {"TextBeforeTheFirstCode", "a@X03b"sv, "a\x1b[36;40mb\x1b[0m"sv,
     "<span class=\"b0 f7\">a</span><span class=\"b0 f3\">b</span>"sv},
    {"ExplicitDefaultAfterText", "a@X07b"sv, "a\x1b[37;40mb\x1b[0m"sv,
     "<span class=\"b0 f7\">ab</span>"sv},
    {"ColourChangesWithinALine", "@X01+-@X03\\@X01-"sv,
     "\x1b[34;40m+-\x1b[36;40m\\\x1b[34;40m-\x1b[0m"sv,
     "<span class=\"b0 f1\">+-</span><span class=\"b0 f3\">\\</span>"
     "<span class=\"b0 f1\">-</span>"sv},
    {"CodesWithNothingBetween", "@X01@X02x"sv, "\x1b[32;40mx\x1b[0m"sv,
     "<span class=\"b0 f2\">x</span>"sv},
    {"SameColourAgain", "@X03a@X03b"sv, "\x1b[36;40mab\x1b[0m"sv,
     "<span class=\"b0 f3\">ab</span>"sv},
    {"CodeAtTheEnd", "abc@X03"sv, "abc"sv, "<span class=\"b0 f7\">abc</span>"sv},
    {"ColourAcrossLines", "@X03a\r\nb\r\n"sv,
     "\x1b[36;40ma\x1b[0m\n\x1b[36;40mb\x1b[0m\n"sv,
     "<span class=\"b0 f3\">a</span>\n<span class=\"b0 f3\">b</span>\n"sv},
    {"ColourBeforeALineEnd", "@X03\r\nx"sv, "\n\x1b[36;40mx\x1b[0m"sv,
     "\n<span class=\"b0 f3\">x</span>"sv},
    {"ColumnHeader", "@X06     #     name@X07\r\n"sv,
     "\x1b[33;40m     #     name\x1b[0m\n"sv,
     "<span class=\"b0 f6\">     #     name</span>\n"sv},

    // "@CLS@".
    {"ClearScreen", "old@CLS@new"sv, "old\x1b[2J\x1b[Hnew"sv,
     "<span class=\"b0 f7\">new</span>"sv},
    {"ClearKeepsTheColour", "@X03a@CLS@b"sv,
     "\x1b[36;40ma\x1b[0m\x1b[2J\x1b[H\x1b[36;40mb\x1b[0m"sv,
     "<span class=\"b0 f3\">b</span>"sv},
    {"ClearAtTheEnd", "a@CLS@"sv, "a\x1b[2J\x1b[H"sv, ""sv},
    {"BulletinStart", "@CLS@@X07 top\r\n"sv,
     "\x1b[2J\x1b[H\x1b[37;40m top\x1b[0m\n"sv,
     "<span class=\"b0 f7\"> top</span>\n"sv},
    {"ClearTakesItsClosingAt", "@CLS@X07"sv, "\x1b[2J\x1b[HX07"sv,
     "<span class=\"b0 f7\">X07</span>"sv},
    {"ClearThenAt", "@CLS@@"sv, "\x1b[2J\x1b[H@"sv,
     "<span class=\"b0 f7\">@</span>"sv},

    // Line ends.
    {"CrLfLines", "a\r\nb\r\n"sv, "a\nb\n"sv,
     "<span class=\"b0 f7\">a</span>\n<span class=\"b0 f7\">b</span>\n"sv},
    {"LoneLf", "a\nb"sv, "a\nb"sv,
     "<span class=\"b0 f7\">a</span>\n<span class=\"b0 f7\">b</span>"sv},
    {"LoneCrIsAGlyph", "a\rb"sv, "a♪b"sv, "<span class=\"b0 f7\">a♪b</span>"sv},
    {"CrBeforeCrLf", "a\r\r\n"sv, "a♪\n"sv, "<span class=\"b0 f7\">a♪</span>\n"sv},
    {"EmptyLines", "\r\n\r\n"sv, "\n\n"sv, "\n\n"sv},

    // Malformed and cut-short codes are text.
    {"LoneAt", "@"sv, "@"sv, "<span class=\"b0 f7\">@</span>"sv},
    {"AtX", "@X"sv, "@X"sv, "<span class=\"b0 f7\">@X</span>"sv},
    {"AtXOneDigit", "@X0"sv, "@X0"sv, "<span class=\"b0 f7\">@X0</span>"sv},
    {"AtXBadSecondDigit", "@X0G"sv, "@X0G"sv, "<span class=\"b0 f7\">@X0G</span>"sv},
    {"AtXBadFirstDigit", "@XG0"sv, "@XG0"sv, "<span class=\"b0 f7\">@XG0</span>"sv},
    {"AtXSpace", "@X 7"sv, "@X 7"sv, "<span class=\"b0 f7\">@X 7</span>"sv},
    {"LowerCaseX", "@x07"sv, "@x07"sv, "<span class=\"b0 f7\">@x07</span>"sv},
    {"OtherLetter", "@Y07"sv, "@Y07"sv, "<span class=\"b0 f7\">@Y07</span>"sv},
    {"ClsWithoutClosingAt", "@CLS"sv, "@CLS"sv, "<span class=\"b0 f7\">@CLS</span>"sv},
    {"ClsCutShort", "text@CL"sv, "text@CL"sv, "<span class=\"b0 f7\">text@CL</span>"sv},
    {"ClsOtherEnd", "@CLS!"sv, "@CLS!"sv, "<span class=\"b0 f7\">@CLS!</span>"sv},
    {"LowerCaseCls", "@cls@"sv, "@cls@"sv, "<span class=\"b0 f7\">@cls@</span>"sv},
    {"TextAtTheEnd", "text@"sv, "text@"sv, "<span class=\"b0 f7\">text@</span>"sv},
    {"CutCodeBeforeLineEnd", "@X0\r\n"sv, "@X0\n"sv,
     "<span class=\"b0 f7\">@X0</span>\n"sv},
    {"DoubleAt", "@@X03a"sv, "@\x1b[36;40ma\x1b[0m"sv,
     "<span class=\"b0 f7\">@</span><span class=\"b0 f3\">a</span>"sv},
    {"CutCodeThenCode", "@X@X07a"sv, "@X\x1b[37;40ma\x1b[0m"sv,
     "<span class=\"b0 f7\">@Xa</span>"sv},
    {"OneDigitThenCode", "@X0@X1Fa"sv, "@X0\x1b[97;44ma\x1b[0m"sv,
     "<span class=\"b0 f7\">@X0</span><span class=\"b1 fF\">a</span>"sv},
    {"AddressIsText", "sysop@Xanadu"sv, "sysop@Xanadu"sv,
     "<span class=\"b0 f7\">sysop@Xanadu</span>"sv},
    {"AddressThatIsACode", "mail@XABCD"sv, "mail\x1b[96;102mCD\x1b[0m"sv,
     "<span class=\"b0 f7\">mail</span><span class=\"bA fB\">CD</span>"sv},

    // HTML escaping.
    {"Markup", "<b> & </b> \"q\""sv, "<b> & </b> \"q\""sv,
     "<span class=\"b0 f7\">&lt;b&gt; &amp; &lt;/b&gt; \"q\"</span>"sv},

    // Code page 437 glyphs.
    {"Faces", "\x01\x02\x03\x04\x05\x06"sv, "☺☻♥♦♣♠"sv,
     "<span class=\"b0 f7\">☺☻♥♦♣♠</span>"sv},
    {"BelBsEsc", "\x07\x08\x1b"sv, "•◘←"sv, "<span class=\"b0 f7\">•◘←</span>"sv},
    {"EscapeSequenceIsShownNotSent", "\x1b[31mred"sv, "←[31mred"sv,
     "<span class=\"b0 f7\">←[31mred</span>"sv},
    {"VtFfSub", "\x0b\x0c\x1a"sv, "♂♀→"sv, "<span class=\"b0 f7\">♂♀→</span>"sv},
    {"Nul", "a\0b"sv, "a b"sv, "<span class=\"b0 f7\">a b</span>"sv},
    {"Delete", "\x7f"sv, "⌂"sv, "<span class=\"b0 f7\">⌂</span>"sv},
    {"Shades", "\xB0\xB1\xB2\xDB\xDC\xDF"sv, "░▒▓█▄▀"sv,
     "<span class=\"b0 f7\">░▒▓█▄▀</span>"sv},
    {"DoubleFrame", "\xC9\xCD\xBB\r\n\xC8\xCD\xBC"sv, "╔═╗\n╚═╝"sv,
     "<span class=\"b0 f7\">╔═╗</span>\n<span class=\"b0 f7\">╚═╝</span>"sv},
    {"Letters", "B\x81ren \x84\x94\xE1"sv, "Büren äöß"sv,
     "<span class=\"b0 f7\">Büren äöß</span>"sv},
    {"NoBreakSpace", "\xFF"sv, "\u00A0"sv, "<span class=\"b0 f7\">\u00A0</span>"sv},
    {"ColouredGlyph", "@X0E\x03"sv, "\x1b[93;40m♥\x1b[0m"sv,
     "<span class=\"b0 fE\">♥</span>"sv},

    // TAB stays a tab.
    {"Tab", "a\tb"sv, "a\tb"sv, "<span class=\"b0 f7\">a\tb</span>"sv},
    {"ColouredTab", "@X10\t"sv, "\x1b[30;44m\t\x1b[0m"sv,
     "<span class=\"b1 f0\">\t</span>"sv},
};

// Names the case in test output (and in CTest's test names).
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Holds no state of its own; it only ties the TEST_P bodies to a row of the table, which they read
// with GetParam().
class ViewRender : public ::testing::TestWithParam<Case> {};

TEST_P(ViewRender, Ansi) {
  // Compares length and bytes, so a missing or a needless colour sequence fails the test even
  // where a terminal would show the same picture.
  EXPECT_EQ(renderAnsi(GetParam().input), GetParam().ansi);
}

TEST_P(ViewRender, Html) {
  // The exact match also fixes where spans are cut. In "a@X07b" the code names the colour that the
  // HTML starts with, so one span has to hold "ab", although the terminal text of the same row
  // gets a colour sequence before the "b".
  EXPECT_EQ(renderHtmlText(GetParam().input), GetParam().html);
}

// The plain text is what the page shows as text: the HTML block with its
// spans taken out and its escapes undone.
TEST_P(ViewRender, PlainTextIsThePagesText) {
  // The spans have to go before the escapes are undone; otherwise a "</span>" that was part of the
  // shown text would become a tag and be removed too. Each dot matches the single digit of a class
  // name.
  std::string text = std::regex_replace(std::string(GetParam().html),
                                        std::regex("<span class=\"b. f.\">|</span>"), "");
  text = std::regex_replace(text, std::regex("&lt;"), "<");
  text = std::regex_replace(text, std::regex("&gt;"), ">");
  // The ampersand comes last. The HTML "&amp;lt;" stands for the text "&lt;"; undoing the
  // ampersand first would leave "&lt;" for the earlier replacements to turn into "<".
  text = std::regex_replace(text, std::regex("&amp;"), "&");
  EXPECT_EQ(renderPlainText(GetParam().input), text);
}

// Makes one test for each pair of a row and a TEST_P, with names such as
// Table/ViewRender.Ansi/DoubleAt.
INSTANTIATE_TEST_SUITE_P(Table, ViewRender, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Without this function the tests would be named by their index, which
                           // shifts whenever a row is inserted.
                           return std::string(info.param.name);
                         });

// Every byte value, in every position of a code and after one, renders
// without a failure, and the terminal text never carries a control byte
// other than ESC (of the renderer's own SGR and clear sequences), LF and
// TAB.
TEST(ViewRenderBytes, NoStrayControlBytes) {
  std::string input;
  // An int, because an unsigned char would wrap from 255 to 0 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) {
    // Each round adds six bytes, with the tested byte as the first digit of a code and again after
    // a lone "@". For 'A' that is "@XA1@A", a colour code for 0xA1 and the text "@A"; for 0x07 no
    // code comes about and the six bytes are shown.
    input += "@X";
    input += static_cast<char>(byte);
    input += "1@";
    input += static_cast<char>(byte);
  }
  const std::string ansi = renderAnsi(input);
  for (const char c : ansi) {
    // Where char is signed, the bytes of a multi-byte glyph are negative and would count as below
    // 0x20 without the cast.
    const auto byte = static_cast<unsigned char>(c);
    // The unary plus makes the failure message print the byte as a number instead of a raw
    // character.
    EXPECT_FALSE(byte < 0x20 && c != '\x1b' && c != '\n' && c != '\t') << +byte;
  }
  // The last valid code in the input is "@Xf1", and no line end comes after it. Its colour is
  // therefore still in effect when the final 0xFF is shown, and a reset has to follow.
  EXPECT_TRUE(ansi.ends_with("\x1b[0m"));
  const std::string html = renderHtmlText(input);
  // The input holds an ESC byte, which has to come out as its glyph. The HTML has no sequences of
  // its own, so unlike in the terminal text not one ESC is allowed.
  EXPECT_EQ(html.find('\x1b'), std::string::npos);
}

TEST(ViewPlainText, CharactersOnly) {
  // The clear takes its closing "@", so the next one starts the code "@X1E". In "sysop@Xanadu" the
  // "a" is a valid digit but the "n" is not, so the address stays text.
  EXPECT_EQ(renderPlainText("@CLS@@X1E\xC9\xCD\xBB Top\r\n@X07 sysop@Xanadu\tB\x81rger"),
            "╔═╗ Top\n sysop@Xanadu\tBürger");
  // The clear drops "old" together with its line end, and the line end after the clear remains as
  // the first character. The zero byte in the middle needs the sv suffix to reach the renderer.
  EXPECT_EQ(renderPlainText("old\r\n@CLS@\r\n\x1b\0\x7f"sv), "\n← ⌂");
  // No token is scanned, and no line end is added to a text that has none.
  EXPECT_EQ(renderPlainText(""), "");
}

// Looks for pieces instead of comparing the whole page, so the style sheet can change as long as
// the rules named here stay.
TEST(ViewPage, StandaloneUtf8PageWithTitle) {
  const std::string page =
      renderHtmlPage("@CLS@@X03Top <ten>\r\n", "Top callers & \"more\" <b>");
  // The doctype has to be the very first text, because browsers fall back to quirks mode without
  // it.
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html"));
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  // The quotes stay as they are, since the title is text between tags and not an attribute value.
  EXPECT_NE(
      page.find("<title>Top callers &amp; \"more\" &lt;b&gt;</title>"),
      std::string::npos);
  // The first line end belongs to the page's frame, the second to the bulletin. The second stands
  // outside the span, directly before the end tag.
  EXPECT_NE(page.find("<pre class=\"bulletin\">\n"
                      "<span class=\"b0 f3\">Top &lt;ten&gt;</span>\n"
                      "</pre>"),
            std::string::npos);
  EXPECT_NE(page.find("width: 80ch"), std::string::npos);
  EXPECT_NE(page.find("monospace"), std::string::npos);
  // Colour 6 breaks the pattern of the palette: it is brown, #AA5500, and not the dark yellow
  // #AAAA00.
  EXPECT_NE(page.find(".f6 { color: #AA5500 }"), std::string::npos);
  // Class names are case-sensitive in a standards-mode page, so the upper-case E has to match the
  // one written into the spans.
  EXPECT_NE(page.find(".bE { background-color: #FFFF55 }"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</html>\n"));
  // Nothing outside the page itself.
  for (const char* external :
       {"http:", "https:", "//", "src=", "<link", "url(", "@import",
        "<script"}) {
    // Neither the text nor the title passed above contains one of these strings, so a hit can only
    // come from the page's own frame or style sheet.
    EXPECT_EQ(page.find(external), std::string::npos) << external;
  }
}

// What a page holds of its text and its title, piece by piece.
TEST(ViewPage, HoldsItsTextAndTitle) {
  // Hides the table's Case inside this test. Its first field is only printed when a piece is not
  // found.
  struct Case {
    const char* what;
    // Made from plain literals, which works because none of these inputs holds a zero byte.
    std::string_view text, title;
    // Each piece has to occur somewhere in the page; their order and number of occurrences are not
    // checked.
    std::vector<std::string> pieces;
  } cases[] = {
      {"the first empty line survives the parser", "\r\nx", "t",
       {"<pre class=\"bulletin\">\n\n<span"}},
      {"an empty file", "", "Empty",
       {"<pre class=\"bulletin\">\n</pre>", "<title>Empty</title>"}},
      {"a title made well-formed UTF-8", "",
       "B\xC3\xBCren \x81 \xE2\x96 \xC0\xAF \xED\xA0\x80 ok",
       {"<title>B\xC3\xBCren \xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD"
        " \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD"
        "\xEF\xBF\xBD ok</title>"}},
  };
  for (const Case& c : cases) {
    // The text "\r\nx" gives two line ends after the start tag: the parser drops the frame's own,
    // and the bulletin's empty line remains.
    const std::string page = renderHtmlPage(c.text, c.title);
    // In the malformed title each bad byte gives its own U+FFFD: one for the stray \x81, two for
    // the cut-short \xE2\x96, two for the overlong \xC0\xAF and three for the surrogate
    // \xED\xA0\x80. The valid \xC3\xBC passes unchanged.
    for (const std::string& piece : c.pieces)
      EXPECT_NE(page.find(piece), std::string::npos) << c.what << ": " << piece;
  }
}

}  // namespace
}  // namespace quillmar::view
