// Rendering a text with the BBS's display codes ("@CLS@", "@Xbf") and code
// page 437 bytes the way a caller sees it: as text for an ANSI terminal and
// as a standalone HTML page. Pure functions from bytes to text.
//
// How the bytes are read:
// - "@CLS@" clears the screen.
// - "@X" and two hexadecimal digits (0-9, A-F or a-f) set the colours as the
//   PC text attribute does: the first digit is the background, the second
//   the foreground. Backgrounds 8-F are shown as the bright colours 8-F
//   (the PC's "bright background" mode) and never blink.
// - Every other "@" is shown as it stands, and scanning goes on with the
//   byte after it, so "@@X07" is an "@" and a colour code, and a code cut
//   short at the end of the text ("@X0", "@CLS") is shown as text.
// - CR LF ends a line; so does a lone LF (a file edited on a Unix system).
// - TAB is kept as a tab (the terminal or the browser moves to the next
//   multiple of 8 columns).
// - Every other byte is shown as its code page 437 glyph in UTF-8: the
//   control bytes 0x01-0x1F (also a lone CR, BEL, BS and ESC) as the
//   graphic glyphs, 0x7F as ⌂, 0x80-0xFF as the PC's letters and graphics,
//   0x00 as a space. No byte of the input reaches the output as a control
//   byte, so a file can never send its own escape sequences to the terminal.
#ifndef QUILLMAR_VIEW_RENDER_H_
#define QUILLMAR_VIEW_RENDER_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar::view {

enum class TokenKind {
  kGlyph,        // one byte shown as its glyph; `value` is the byte
  kTab,          // a TAB byte
  kLineEnd,      // CR LF or a lone LF
  kClearScreen,  // "@CLS@"
  kColour,       // "@Xbf"; `value` is the attribute 0xbf
};

struct Token {
  TokenKind kind;
  unsigned char value;  // see TokenKind
  std::size_t length;   // bytes of the input that the token takes, >= 1
};

// The token that starts at `position`, which must be below bytes.size().
Token scanToken(std::string_view bytes, std::size_t position);

// The SGR sequence that sets the colours of PC attribute `attribute`:
// foregrounds 0-7 as 30-37 and 8-F as 90-97, backgrounds 0-7 as 40-47 and
// 8-F as 100-107, the PC colour order (black, blue, green, cyan, red,
// magenta, brown, light grey) mapped onto ANSI's (black, red, green,
// yellow, blue, magenta, cyan, white). For example 0x07 gives "\x1b[37;40m"
// and 0x1E gives "\x1b[93;44m".
std::string ansiColour(unsigned char attribute);

// The text for an ANSI terminal, lines ended with LF. Before the first
// colour code the terminal's own colours stay in effect. A colour is sent
// just before the first character that shows it; at each line end and at
// the end of the text the terminal's colours are reset ("\x1b[0m") if a
// colour was sent, so no colour bleeds into the rest of a line or into the
// shell afterwards. "@CLS@" becomes "\x1b[2J\x1b[H" (clear, cursor home).
std::string renderAnsi(std::string_view bytes);

// The content of the page's <pre> block: each run of characters of one
// attribute within a line as <span class="bB fF">...</span> (B and F the
// upper-case hexadecimal digits of the background and the foreground),
// the PC default 07 (light grey on black) before the first colour code,
// line ends as LF outside the spans, &, < and > escaped. "@CLS@" discards
// everything shown before it, as the caller's screen does.
std::string renderHtmlText(std::string_view bytes);

// The characters of the screen without colours, in UTF-8, each line ended
// with LF: what the page's block holds as text. Colour codes take no room;
// "@CLS@" discards everything shown before it, as on the page; a TAB stays
// a tab.
std::string renderPlainText(std::string_view bytes);

// A standalone HTML5 page in UTF-8 with no external resources: the
// bulletin in an 80-column monospace block on black, coloured by an
// embedded style sheet with the sixteen PC colours. `title` is UTF-8 text;
// it is escaped, and invalid UTF-8 in it becomes U+FFFD.
std::string renderHtmlPage(std::string_view bytes, std::string_view title);

}  // namespace quillmar::view

#endif  // QUILLMAR_VIEW_RENDER_H_
