/*
 * Converts between code page 437 bytes and Unicode, in both directions from the same two tables,
 * one for the control bytes and one for the upper half. Going out, a byte becomes a code point and
 * then UTF-8. Coming back, the text is decoded one character at a time and the byte values are
 * searched for one whose glyph matches. The two ways back differ over a character without a byte:
 * one puts a question mark, the other gives up.
 */
#include "platform/cp437.h"

#include <array>

namespace quillmar {
namespace {

// 0x00-0x1F: the graphic glyphs of the control bytes (0x00 as a space).
constexpr std::array<char32_t, 32> kLow = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// 0x80-0xFF.
constexpr std::array<char32_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

}  // namespace

char32_t cp437CodePoint(unsigned char byte) {
  if (byte < 0x20) return kLow[byte];
  if (byte == 0x7F) return 0x2302;
  if (byte >= 0x80) return kHigh[byte - 0x80];
  return byte;
}

void appendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    // For U+2588 the three bytes are E2 96 88: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

void appendCp437Glyph(std::string& out, unsigned char byte) {
  appendUtf8(out, cp437CodePoint(byte));
}

char32_t decodeUtf8(std::string_view text, std::size_t* position) {
  // `*position` must be below the size of `text`, since the lead byte is read unchecked; both
  // callers here loop on that condition.
  const std::size_t i = *position;
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    length = 1, value = lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  }
  // A length still 0 means a stray continuation byte or an impossible lead. The size test keeps
  // the loop from reading past the end of a cut sequence.
  bool ok = length != 0 && i + length <= text.size();
  for (std::size_t k = 1; ok && k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) {
      ok = false;
    } else {
      // Each continuation byte adds 6 bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      value = (value << 6) | (next & 0x3F);
    }
  }
  // Rejects what the lead byte alone cannot: E0 80 80 decodes to 0, below the minimum 0x800, and
  // F4 90 80 80 to 0x110000. Surrogates are no scalar values.
  if (ok && (value < minimum || value > 0x10FFFF ||
             (value >= 0xD800 && value <= 0xDFFF))) {
    ok = false;
  }
  *position = i + (ok ? length : 1);
  // A failure moves one byte only, so in C3 28 the "(" is still decoded as itself.
  return ok ? value : 0xFFFD;
}

std::string cp437FromUtf8(std::string_view text) {
  std::string out;
  std::size_t position = 0;
  while (position < text.size()) {
    const char32_t value = decodeUtf8(text, &position);
    char byte = '?';
    // U+FFFD from an invalid byte finds no glyph and stays "?".
    for (int candidate = 0x20; candidate < 0x100; ++candidate) {
      if (cp437CodePoint(static_cast<unsigned char>(candidate)) == value) {
        byte = static_cast<char>(candidate);
        break;
      }
    }
    out += byte;
  }
  return out;
}

bool cp437FromUtf8Exactly(std::string_view text, std::string* bytes) {
  bytes->clear();
  std::size_t position = 0;
  while (position < text.size()) {
    const char32_t value = decodeUtf8(text, &position);
    // ASCII must skip the search, which passes over 0x20-0x7E; control characters such as tab are
    // kept as well.
    if (value < 0x80) {
      // An invalid byte gives U+FFFD, which has no glyph below.
      bytes->push_back(static_cast<char>(value));
      continue;
    }
    int found = 0;
    // 0 can mean "none found" because the search starts at 1; byte 0x00 shows a space, already
    // handled as ASCII.
    for (int candidate = 0x01; candidate < 0x100 && found == 0; ++candidate) {
      if ((candidate < 0x20 || candidate >= 0x7F) &&
          cp437CodePoint(static_cast<unsigned char>(candidate)) == value)
        found = candidate;
    }
    if (found == 0) return false;
    bytes->push_back(static_cast<char>(found));
  }
  return true;
}

}  // namespace quillmar
