// The PC's code page 437: the glyph that the PC's text screen shows for
// each of the 256 byte values, as Unicode.
#ifndef QUILLMAR_VIEW_CP437_H_
#define QUILLMAR_VIEW_CP437_H_

#include <string>

namespace quillmar::view {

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

}  // namespace quillmar::view

#endif  // QUILLMAR_VIEW_CP437_H_
