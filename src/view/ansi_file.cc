/*
 * Translates a screen with "@" codes into ANSI text and, for a whole file, appends a SAUCE record.
 * scanToken() cuts the input into tokens, and renderAnsiText() hands each to a Writer, which keeps
 * the wanted colour apart from the one last sent. finish() moves the text out, so it must be the
 * last call on a Writer.
 */
#include "view/ansi_file.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/cp437.h"
#include "view/render.h"
#include "view/sauce.h"

namespace quillmar::view {
namespace {

constexpr unsigned char kPcDefault = 0x07;
constexpr int kTabWidth = 8;
constexpr std::string_view kReset = "\x1b[0m";

// PC colour 0-7 -> ANSI colour 0-7.
constexpr std::array<int, 8> kAnsiOfPc = {0, 4, 2, 6, 1, 5, 3, 7};

// The byte written for glyph `byte`.
char fileByte(unsigned char byte) {
  switch (byte) {
    case 0x00:
      return ' ';
    case 0x07:  // BEL rings
    case 0x08:  // BS moves back
    case 0x0D:  // CR moves to the line's start
    case 0x1A:  // SUB ends the text
    case 0x1B:  // ESC starts a sequence
      return '?';
    default:
      return static_cast<char>(byte);
  }
}

// Builds the text: colours sent lazily, columns counted for the tabs.
class Writer {
 public:
  // Only notes the colour; glyph() sends it, so a code that no character follows leaves no trace.
  void colour(unsigned char attribute) { wanted_ = attribute; }
  void glyph(unsigned char byte) {
    sendColour();
    text_.bytes += fileByte(byte);
    ++column_;
    rowOpen_ = true;
  }
  void tab() {
    // Writes at least one blank: from column 3 it writes 5, and from column 8, already a stop, a
    // full 8.
    do glyph(' ');
    while (column_ % kTabWidth != 0);
  }
  void lineEnd() {
    resetBackground();
    text_.bytes += "\r\n";
    column_ = 0;
    ++text_.lines;
    rowOpen_ = false;
  }
  void clearScreen() {
    resetBackground();
    text_.bytes += "\x1b[2J\x1b[H";
    column_ = 0;
    // Lines above the clear are gone from the screen, so the count starts again.
    text_.lines = 0;
    rowOpen_ = false;
  }
  AnsiText finish() {
    text_.bytes += kReset;
    // A last line without a line end still counts.
    if (rowOpen_) ++text_.lines;
    return std::move(text_);
  }

 private:
  void sendColour() {
    if (known_ && sent_ == wanted_) return;
    text_.bytes += pcSgr(wanted_);
    known_ = true;
    sent_ = wanted_;
    // Reached only when a character is about to be written, so a bright background that is never
    // shown sets no flag.
    if (wanted_ >= 0x80) text_.iceColours = true;
  }
  void resetBackground() {
    if (known_ && (sent_ >> 4) != 0) {
      text_.bytes += kReset;
      // The reset leaves the reader at grey on black, so a following 0x07 needs no sequence, while
      // any other colour is sent again.
      sent_ = kPcDefault;
    }
  }

  AnsiText text_;
  unsigned char wanted_ = kPcDefault;
  bool known_ = false;  // whether the reader's colours are known
  unsigned char sent_ = 0;
  int column_ = 0;
  bool rowOpen_ = false;  // characters since the last line end or clear
};

}  // namespace

// The leading 0 clears bold and blink left by an earlier colour. For 0xE1 the foreground 1 becomes
// 34, and the background 14 adds "5;" and becomes 43 by way of 14 & 7 = 6.
std::string pcSgr(unsigned char attribute) {
  const int foreground = attribute & 0x0F;
  const int background = attribute >> 4;
  std::string out = "\x1b[0;";
  if (foreground >= 8) out += "1;";
  if (background >= 8) out += "5;";
  out += std::to_string(30 + kAnsiOfPc[foreground & 7]);
  out += ';';
  out += std::to_string(40 + kAnsiOfPc[background & 7]);
  out += 'm';
  return out;
}

AnsiText renderAnsiText(std::string_view bytes) {
  Writer writer;
  std::size_t position = 0;
  while (position < bytes.size()) {
    const Token token = scanToken(bytes, position);
    // The loop ends only because every token has a length above 0.
    position += token.length;
    switch (token.kind) {
      case TokenKind::kColour: writer.colour(token.value); break;
      case TokenKind::kClearScreen: writer.clearScreen(); break;
      case TokenKind::kLineEnd: writer.lineEnd(); break;
      case TokenKind::kTab: writer.tab(); break;
      case TokenKind::kGlyph: writer.glyph(token.value); break;
    }
  }
  return writer.finish();
}

std::string renderAnsiFile(std::string_view bytes, const AnsiFileInfo& info) {
  AnsiText text = renderAnsiText(bytes);
  SauceFields fields;
  fields.title = cp437FromUtf8(info.title);
  fields.group = cp437FromUtf8(info.group);
  fields.date = info.date;
  // Taken before the text is moved into `out`, and so without the 0x1A and the record. Values too
  // large for their field are held at its maximum.
  fields.fileSize = static_cast<std::uint32_t>(
      std::min<std::size_t>(text.bytes.size(), UINT32_MAX));
  fields.lines = static_cast<std::uint16_t>(std::min(text.lines, 0xFFFF));
  fields.iceColours = text.iceColours;
  std::string out = std::move(text.bytes);
  out += '\x1a';
  out += sauceRecord(fields);
  return out;
}

}  // namespace quillmar::view
