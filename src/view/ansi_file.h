// The screen as an .ANS file, the form that most boards show and ANSI
// editors and viewers read: code page 437 bytes with ANSI SGR sequences,
// lines ended with CR LF, and a SAUCE record at the end.
//
// How the bytes are written (the codes are read as render.h says):
// - A colour is set with one full sequence, "\x1b[0;" then "1;" for a
//   bright foreground (8-F) and "5;" for a bright background (8-F), then
//   the foreground 30-37 and the background 40-47 in ANSI's colour order:
//   0x1E gives "\x1b[0;1;33;44m". It is sent just before the first
//   character that shows it, and the first character always gets one, so
//   nothing depends on the colours a reader had before.
// - CR LF ends a line and "@CLS@" becomes "\x1b[2J\x1b[H". Before either, a
//   background other than black is reset ("\x1b[0m"), so that no reader
//   paints a new or cleared line with it. The text ends with "\x1b[0m".
// - A TAB becomes blanks up to the next multiple of 8 columns from the
//   line's start, as the page shows it; readers move tabs differently.
// - Bytes 0x20-0xFF and the control bytes that PC readers show as glyphs
//   stay as they are. NUL becomes a blank, as the screen shows it. The
//   bytes that a reader would act on instead of showing them (BEL, BS, a
//   lone CR, SUB, which ends the text for SAUCE readers, and ESC) cannot
//   be shown as their glyphs and become "?".
#ifndef QUILLMAR_VIEW_ANSI_FILE_H_
#define QUILLMAR_VIEW_ANSI_FILE_H_

#include <string>
#include <string_view>

namespace quillmar::view {

// The SGR sequence of PC attribute `attribute` (background high digit).
std::string pcSgr(unsigned char attribute);

struct AnsiText {
  std::string bytes;
  int lines = 0;            // lines shown after the last clear
  bool iceColours = false;  // a character is shown on a background 8-F
};

// The text of the file, without the SAUCE record.
AnsiText renderAnsiText(std::string_view bytes);

struct AnsiFileInfo {
  std::string title;  // UTF-8; written as code page 437, cut to 35 bytes
  std::string group;  // UTF-8; written as code page 437, cut to 20 bytes
  std::string date;   // "CCYYMMDD"
};

// The whole file: the text, the end-of-file byte 0x1A and the SAUCE record
// (80 columns, the lines, the iCE colours flag where backgrounds 8-F are
// shown; see sauce.h).
std::string renderAnsiFile(std::string_view bytes, const AnsiFileInfo& info);

}  // namespace quillmar::view

#endif  // QUILLMAR_VIEW_ANSI_FILE_H_
