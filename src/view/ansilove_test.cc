// The .ANS file in an ANSI reader that none of us wrote: Debian's ansilove
// draws it to a PNG with the PC's 8x16 font and VGA palette, honouring the
// SAUCE record (80 columns, iCE colours). Each character cell of the
// picture must show the background and the foreground colour, and the
// glyph, of the same cell of the screen model: the page that --html writes.
// The glyphs come from a reference sheet of raw bytes that ansilove draws
// too. Skipped when there is no `ansilove` in PATH.
#include <png.h>

#include <gtest/gtest.h>

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "testing/test_process.h"

namespace quillmar::view {
namespace {

using test::findInPath;
using test::readFile;
using test::RunResult;
using test::runProgram;
using test::writeFile;

constexpr char kBinary[] = QUILLMAR_VIEW_BINARY;
constexpr char kTestData[] = QUILLMAR_VIEW_TESTDATA;
constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;
constexpr int kColumns = 80;

// The PC's sixteen colours as the VGA shows them, 0xRRGGBB.
constexpr std::array<uint32_t, 16> kVga = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  uint32_t at(int x, int y) const {
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
    return uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
  }
};

Image readPng(const std::string& path) {
  Image image;
  png_image png = {};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return image;
  png.format = PNG_FORMAT_RGB;
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) return image;
  image.width = int(png.width);
  image.height = int(png.height);
  return image;
}

// One character cell of the screen: its code page 437 byte and colours.
struct Cell {
  unsigned char byte = ' ';
  int background = 0;
  int foreground = 7;
};
using Screen = std::vector<std::vector<Cell>>;

int hexDigit(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// The screen that the page shows: the <pre> block's spans, line by line,
// tabs moved on to the next multiple of 8 columns as the page's tab-size.
Screen screenOfPage(const std::string& page) {
  std::map<char32_t, unsigned char> byteOf;
  for (int byte = 0xFF; byte >= 0x01; --byte) byteOf[cp437CodePoint(uint8_t(byte))] = uint8_t(byte);
  const std::string open = "<pre class=\"bulletin\">\n";
  const size_t begin = page.find(open) + open.size();
  const std::string block = page.substr(begin, page.find("</pre>") - begin);
  Screen screen(1);
  Cell colours;
  size_t i = 0;
  while (i < block.size()) {
    if (block.compare(i, 13, "<span class=\"") == 0) {
      colours.background = hexDigit(block[i + 14]);
      colours.foreground = hexDigit(block[i + 17]);
      i = block.find('>', i) + 1;
    } else if (block.compare(i, 7, "</span>") == 0) {
      i += 7;
    } else if (block[i] == '\n') {
      screen.emplace_back();
      ++i;
    } else if (block[i] == '\t') {
      Cell blank = colours;
      blank.byte = ' ';
      do screen.back().push_back(blank);
      while (screen.back().size() % 8 != 0);
      ++i;
    } else {
      char32_t glyph;
      if (block.compare(i, 4, "&lt;") == 0) {
        glyph = '<', i += 4;
      } else if (block.compare(i, 4, "&gt;") == 0) {
        glyph = '>', i += 4;
      } else if (block.compare(i, 5, "&amp;") == 0) {
        glyph = '&', i += 5;
      } else {
        glyph = decodeUtf8(block, &i);
      }
      Cell cell = colours;
      cell.byte = byteOf.at(glyph);
      screen.back().push_back(cell);
    }
  }
  if (screen.back().empty()) screen.pop_back();  // the last line end
  return screen;
}

using Mask = std::bitset<kCellWidth * kCellHeight>;

class ViewAnsilove : public ::testing::Test {
 protected:
  void SetUp() override {
    ansilove_ = findInPath("ansilove");
    if (ansilove_.empty()) GTEST_SKIP() << "no ansilove in PATH";
    setenv("SOURCE_DATE_EPOCH", "1766534400", 1);
    glyphs_ = referenceGlyphs();
  }
  void TearDown() override { unsetenv("SOURCE_DATE_EPOCH"); }

  std::string at(const std::string& name) const { return dir_.at(name); }

  Image draw(const std::string& ans, const std::string& png) {
    const RunResult drawn = runProgram({ansilove_, "-S", "-o", png, ans}, "", dir_.path());
    EXPECT_EQ(drawn.exitCode, 0) << drawn.out << drawn.err;
    return readPng(png);
  }

  // The foreground pixels of every byte that a reader shows as a glyph,
  // from a sheet of raw bytes in light grey on black.
  std::map<unsigned char, Mask> referenceGlyphs() {
    std::vector<unsigned char> bytes;
    for (int byte = 0x01; byte <= 0xFF; ++byte) {
      if (byte != 0x07 && byte != 0x08 && byte != 0x09 && byte != 0x0A && byte != 0x0D &&
          byte != 0x1A && byte != 0x1B) {
        bytes.push_back(uint8_t(byte));
      }
    }
    std::string sheet = "\x1b[0;37;40m";
    for (size_t i = 0; i < bytes.size(); ++i) {
      sheet += char(bytes[i]);
      if (i % 64 == 63) sheet += "\r\n";
    }
    writeFile(at("sheet.ans"), sheet);
    const Image image = draw(at("sheet.ans"), at("sheet.png"));
    std::map<unsigned char, Mask> glyphs;
    for (size_t i = 0; i < bytes.size(); ++i) {
      glyphs[bytes[i]] = maskOf(image, int(i % 64), int(i / 64), kVga[7]);
    }
    return glyphs;
  }

  static Mask maskOf(const Image& image, int column, int row, uint32_t colour) {
    Mask mask;
    for (int y = 0; y < kCellHeight; ++y)
      for (int x = 0; x < kCellWidth; ++x)
        if (image.at(column * kCellWidth + x, row * kCellHeight + y) == colour)
          mask.set(size_t(y * kCellWidth + x));
    return mask;
  }

  // Renders `bulletin` both ways and compares every cell of the picture
  // with the page's screen.
  void compare(const std::string& bulletin) {
    writeFile(at("in.bbs"), bulletin);
    const RunResult ans = runProgram({kBinary, "--ans", at("out.ans"), at("in.bbs")}, "", dir_.path());
    const RunResult html = runProgram({kBinary, "--html", at("out.html"), at("in.bbs")}, "", dir_.path());
    ASSERT_EQ(ans.exitCode, 0) << ans.err;
    ASSERT_EQ(html.exitCode, 0) << html.err;
    const Screen screen = screenOfPage(readFile(at("out.html")));
    const Image image = draw(at("out.ans"), at("out.png"));
    ASSERT_EQ(image.width, kColumns * kCellWidth);
    ASSERT_EQ(image.height, int(screen.size()) * kCellHeight);
    int wrong = 0;
    for (size_t row = 0; row < screen.size(); ++row) {
      ASSERT_LE(screen[row].size(), size_t(kColumns)) << "row " << row;
      for (int column = 0; column < kColumns; ++column) {
        const Cell cell = size_t(column) < screen[row].size() ? screen[row][size_t(column)] : Cell{' ', 0, 7};
        const Mask glyph = glyphs_.at(cell.byte);
        for (int y = 0; y < kCellHeight; ++y) {
          for (int x = 0; x < kCellWidth; ++x) {
            const uint32_t expected =
                kVga[size_t(glyph.test(size_t(y * kCellWidth + x)) ? cell.foreground : cell.background)];
            const uint32_t shown = image.at(column * kCellWidth + x, int(row) * kCellHeight + y);
            if (shown != expected && ++wrong <= 10) {
              ADD_FAILURE() << "row " << row << " column " << column << " byte 0x" << std::hex
                            << int(cell.byte) << " colours " << cell.background << cell.foreground
                            << ": pixel " << std::dec << x << "," << y << " shows " << std::hex
                            << shown << ", not " << expected;
            }
          }
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }

  std::string ansilove_;
  TempDir dir_;
  std::map<unsigned char, Mask> glyphs_;
};

TEST_F(ViewAnsilove, SampleBoard) {
  compare(readFile(std::string(kTestData) + "/sample_board.bbs"));
}

// Every colour pair, backgrounds 8-F bright (the iCE colours flag), each
// cell a half-tone that shows both colours and a letter.
TEST_F(ViewAnsilove, EveryColourPair) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bulletin = "@CLS@";
  for (int b = 0; b < 16; ++b) {
    for (int f = 0; f < 16; ++f) {
      bulletin += std::string("@X") + kHex[b] + kHex[f] + "\xB1" + kHex[f];
    }
    bulletin += "\r\n";
  }
  compare(bulletin);
}

// What is left of a screen after a clear, a coloured background before a
// line end, tabs, "@" that is no code, glyph control bytes, NUL, a last
// line without a line end.
TEST_F(ViewAnsilove, ClearTabsAndOddBytes) {
  compare("@X4Fold text\r\nmore@CLS@@X1E top\r\n"
          "@X2F\ta\tbc\tdef\t|@X07\r\n"
          "sysop@Xanadu mail@XABCD @X0 @CLS \x01\x02\x0c\x10\x1f\x7f\xDB\xFF\x00|\r\n"
          "\r\n"
          "@X5Alast line");
}

}  // namespace
}  // namespace quillmar::view
