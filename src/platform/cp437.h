// The PC's code page 437: the glyph that the PC's text screen shows for
// each of the 256 byte values, as Unicode.
#ifndef QUILLMAR_PLATFORM_CP437_H_
#define QUILLMAR_PLATFORM_CP437_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar {

// The Unicode code point of the glyph that the PC shows for `byte`:
// 0x20-0x7E are ASCII; 0x01-0x1F are the graphic glyphs ☺☻♥♦♣♠•◘○◙♂♀♪♫☼
// ►◄↕‼¶§▬↨↑↓→←∟↔▲▼; 0x7F is ⌂; 0x80-0xFF are the accented letters, the
// line and block graphics and the Greek and mathematical signs (0xFF is the
// no-break space U+00A0). 0x00 is an empty cell and maps to a space.
char32_t cp437CodePoint(unsigned char byte);

// Appends the UTF-8 encoding of `codePoint` (at most U+10FFFF) to `out`.
void appendUtf8(std::string& out, char32_t codePoint);

// Appends the UTF-8 text of the glyph for `byte` to `out`.
void appendCp437Glyph(std::string& out, unsigned char byte);

// The scalar value of the UTF-8 sequence at `*position` in `text`, and
// *position moved past it. A byte that does not start a complete,
// shortest-form sequence of a scalar value gives U+FFFD and moves one byte.
char32_t decodeUtf8(std::string_view text, std::size_t* position);

// UTF-8 `text` as code page 437 bytes: each character that the PC shows as
// a printable glyph (0x20-0x7E, 0x7F, 0x80-0xFF) becomes that byte, every
// other character (controls, invalid bytes, what the PC cannot show) "?".
std::string cp437FromUtf8(std::string_view text);

// `text` as the code page 437 bytes that show it, in *bytes, when `text` is
// valid UTF-8 and every character of it has a byte: ASCII as itself, any
// other character the byte whose glyph it is (0x01-0x1F, 0x7F-0xFF). False
// for anything else, *bytes then unspecified.
bool cp437FromUtf8Exactly(std::string_view text, std::string* bytes);

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_CP437_H_
