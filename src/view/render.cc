/*
 * Turns bulletin bytes into terminal text, an HTML block, plain text or a whole page. scanToken()
 * cuts one token off the input, and each of the three render loops moves on by its length and
 * switches on its kind, so the outputs agree on what is a code and what is text. In the ANSI and
 * HTML loops a colour code only records the wanted colour, which is compared with the one in
 * effect when a character or tab arrives. renderHtmlPage() puts the block from renderHtmlText()
 * under a style sheet whose class names use the same digits as the spans.
 */
#include "view/render.h"

#include <array>

#include "platform/cp437.h"

namespace quillmar::view {
namespace {

constexpr unsigned char kPcDefault = 0x07;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// PC colour 0-7 -> ANSI colour 0-7.
constexpr std::array<int, 8> kAnsiOfPc = {0, 4, 2, 6, 1, 5, 3, 7};

// The VGA palette of the sixteen PC colours.
constexpr std::array<const char*, 16> kPcRgb = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA",
    "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF",
    "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

// Returns -1 for a character that is no digit, so the caller has to test the result before
// shifting it.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Meant for text between tags, where quotes can stay; an attribute value would need them escaped
// as well.
void appendHtmlEscaped(std::string& out, char c) {
  switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    default: out += c; break;
  }
}

// The glyph of `byte` as HTML text.
void appendHtmlGlyph(std::string& out, unsigned char byte) {
  // In this range code page 437 and UTF-8 agree, and the markup characters all lie in it, so the
  // glyphs of the other branch need no escaping.
  if (byte >= 0x20 && byte < 0x7F) {
    appendHtmlEscaped(out, static_cast<char>(byte));
  } else {
    appendCp437Glyph(out, byte);
  }
}

// `text` as well-formed UTF-8: every byte that does not start a complete,
// shortest-form sequence of a scalar value becomes U+FFFD.
std::string wellFormedUtf8(std::string_view text) {
  std::string out;
  // The loop ends only because decodeUtf8() moves the position forward, which it has to do on a
  // malformed byte too.
  std::size_t position = 0;
  while (position < text.size()) appendUtf8(out, decodeUtf8(text, &position));
  return out;
}

}  // namespace

// Whatever is not a complete code falls through to the one-byte tokens at the end, so a caller's
// loop always advances.
Token scanToken(std::string_view bytes, std::size_t position) {
  const auto byte = static_cast<unsigned char>(bytes[position]);
  const std::string_view rest = bytes.substr(position);
  if (byte == '@') {
    if (rest.starts_with("@CLS@")) {
      return {TokenKind::kClearScreen, 0, 5};
    }
    // The size is tested first because the digits at 2 and 3 are read without a further check.
    if (rest.size() >= 4 && rest[1] == 'X') {
      const int background = hexValue(rest[2]);
      const int foreground = hexValue(rest[3]);
      // With a bad digit only the "@" is taken, as a glyph. In "@X@X07" the scan therefore still
      // finds the code at position 2.
      if (background >= 0 && foreground >= 0) {
        return {TokenKind::kColour,
                static_cast<unsigned char>(background << 4 | foreground), 4};
      }
    }
  }
  // Has to come before the glyph case, which takes a lone CR. In "\r\r\n" the first CR is a glyph
  // and the second ends the line.
  if (byte == '\r' && rest.size() >= 2 && rest[1] == '\n') {
    return {TokenKind::kLineEnd, 0, 2};
  }
  if (byte == '\n') return {TokenKind::kLineEnd, 0, 1};
  if (byte == '\t') return {TokenKind::kTab, 0, 1};
  return {TokenKind::kGlyph, byte, 1};
}

std::string ansiColour(unsigned char attribute) {
  const int foreground = attribute & 0x0F;
  const int background = attribute >> 4;
  // Bit 3 picks the bright range and the low three bits the colour. For 0xC9 the foreground 9
  // gives 90 + 4 = 94 and the background 12 gives 100 + 1 = 101.
  const int fg = (foreground < 8 ? 30 : 90) + kAnsiOfPc[foreground & 7];
  const int bg = (background < 8 ? 40 : 100) + kAnsiOfPc[background & 7];
  return "\x1b[" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

std::string renderAnsi(std::string_view bytes) {
  static constexpr std::string_view kReset = "\x1b[0m";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The wanted colour survives line ends and clears, while the sent one is what the terminal has
  // now. Both need a flag because each byte value is a valid attribute, leaving none to mean "no
  // colour".
  bool wantedSet = false;  // false: the terminal's own colours
  unsigned char wanted = 0;
  bool sentSet = false;
  unsigned char sent = 0;
  auto resetIfSent = [&] {
    if (sentSet) {
      out += kReset;
      sentSet = false;
    }
  };
  std::size_t position = 0;
  while (position < bytes.size()) {
    const Token token = scanToken(bytes, position);
    position += token.length;
    switch (token.kind) {
      case TokenKind::kColour:
        wantedSet = true;
        wanted = token.value;
        break;
      case TokenKind::kClearScreen:
        // Many terminals erase with the current background, so the reset has to go out before the
        // clear.
        resetIfSent();
        out += "\x1b[2J\x1b[H";
        break;
      case TokenKind::kLineEnd:
        // Terminals paint a new or scrolled line with the current
        // background; resetting first keeps a coloured background from
        // running to the right edge. The colour is sent again, lazily.
        resetIfSent();
        out += '\n';
        break;
      case TokenKind::kTab:
      case TokenKind::kGlyph:
        if (wantedSet && (!sentSet || sent != wanted)) {
          out += ansiColour(wanted);
          sentSet = true;
          sent = wanted;
        }
        if (token.kind == TokenKind::kTab) {
          out += '\t';
        } else {
          appendCp437Glyph(out, token.value);
        }
        break;
    }
  }
  resetIfSent();
  return out;
}

std::string renderHtmlText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  unsigned char wanted = kPcDefault;
  bool spanOpen = false;
  unsigned char span = 0;
  auto closeSpan = [&] {
    if (spanOpen) {
      out += "</span>";
      spanOpen = false;
    }
  };
  std::size_t position = 0;
  while (position < bytes.size()) {
    const Token token = scanToken(bytes, position);
    position += token.length;
    switch (token.kind) {
      case TokenKind::kColour:
        wanted = token.value;
        break;
      case TokenKind::kClearScreen:
        // The caller never sees what came before a clear.
        out.clear();
        // The start tag went with the discarded text, so calling closeSpan() here would leave an
        // end tag without a start. The wanted colour is kept for what follows.
        spanOpen = false;
        break;
      case TokenKind::kLineEnd:
        closeSpan();
        out += '\n';
        break;
      case TokenKind::kTab:
      case TokenKind::kGlyph:
        if (!spanOpen || span != wanted) {
          closeSpan();
          out += "<span class=\"b";
          out += kHexDigits[wanted >> 4];
          out += " f";
          out += kHexDigits[wanted & 0x0F];
          out += "\">";
          spanOpen = true;
          span = wanted;
        }
        if (token.kind == TokenKind::kTab) {
          // Written directly, because appendHtmlGlyph() would turn the byte 0x09 into its graphic
          // glyph.
          out += '\t';
        } else {
          appendHtmlGlyph(out, token.value);
        }
        break;
    }
  }
  closeSpan();
  return out;
}

std::string renderPlainText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  std::size_t position = 0;
  while (position < bytes.size()) {
    const Token token = scanToken(bytes, position);
    position += token.length;
    switch (token.kind) {
      case TokenKind::kColour:
        break;
      case TokenKind::kClearScreen:
        out.clear();
        break;
      case TokenKind::kLineEnd:
        out += '\n';
        break;
      case TokenKind::kTab:
        out += '\t';
        break;
      case TokenKind::kGlyph:
        appendCp437Glyph(out, token.value);
        break;
    }
  }
  return out;
}

std::string renderHtmlPage(std::string_view bytes, std::string_view title) {
  std::string out;
  out +=
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, "
      "initial-scale=1\">\n"
      "<meta name=\"generator\" content=\"quillmar-view\">\n"
      "<title>";
  // Escaping byte by byte cannot split a character: the escaped ones are ASCII, and no byte of a
  // multi-byte UTF-8 sequence is.
  for (const char c : wellFormedUtf8(title)) appendHtmlEscaped(out, c);
  out +=
      "</title>\n"
      "<style>\n"
      "html, body { margin: 0; background: #000000; color: #AAAAAA; }\n"
      "body { padding: 16px 0; }\n"
      "pre.bulletin {\n"
      "  box-sizing: content-box; width: 80ch; margin: 0 auto; padding: 0;\n"
      "  overflow-x: auto; background: #000000; color: #AAAAAA;\n"
      "  font-family: \"DejaVu Sans Mono\", \"Liberation Mono\", Consolas,"
      " \"Courier New\", monospace;\n"
      "  font-size: 16px; line-height: normal; white-space: pre;"
      " tab-size: 8;\n"
      "}\n";
  // Writes two rules a round, one for the foreground and one for the background, so 32 rules cover
  // the 256 attributes.
  for (int colour = 0; colour < 16; ++colour) {
    out += ".f";
    out += kHexDigits[colour];
    out += " { color: ";
    out += kPcRgb[colour];
    out += " }  .b";
    out += kHexDigits[colour];
    out += " { background-color: ";
    out += kPcRgb[colour];
    out += " }\n";
  }
  out +=
      "</style>\n"
      "</head>\n"
      "<body>\n"
      // The parser drops a line end directly after <pre>; this one is it,
      // so a first empty line of the bulletin stays.
      "<pre class=\"bulletin\">\n";
  // Already escaped and marked up; escaping it again would show the span tags as text.
  out += renderHtmlText(bytes);
  out +=
      "</pre>\n"
      "</body>\n"
      "</html>\n";
  return out;
}

}  // namespace quillmar::view
