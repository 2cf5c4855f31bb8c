// The SAUCE record that ANSI editors and viewers read at the end of an
// .ANS file: the file's title, author and group, its width in columns and
// its height in lines, and whether bright backgrounds ("iCE colours") are
// meant instead of blinking.
//
// The file is laid out as: the text, the end-of-file byte 0x1A, then the
// 128-byte record, all numbers little-endian:
//
//   offset size  field
//        0    5  "SAUCE"
//        5    2  version "00"
//        7   35  title, padded with blanks
//       42   20  author, padded with blanks
//       62   20  group, padded with blanks
//       82    8  date "CCYYMMDD"
//       90    4  size of the text before the 0x1A
//       94    1  data type: 1 character
//       95    1  file type: 1 ANSi
//       96    2  TInfo1: width in columns
//       98    2  TInfo2: height in lines
//      100    4  TInfo3, TInfo4: 0
//      104    1  comment lines: 0
//      105    1  flags: bit 0 iCE colours; letter spacing and aspect 0
//      106   22  font name, padded with zero bytes
#ifndef QUILLMAR_VIEW_SAUCE_H_
#define QUILLMAR_VIEW_SAUCE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillmar::view {

constexpr std::size_t kSauceSize = 128;

struct SauceFields {
  std::string title;   // code page 437 bytes; longer ones are cut
  std::string author;  // likewise
  std::string group;   // likewise
  std::string date;    // "CCYYMMDD"
  std::uint32_t fileSize = 0;
  std::uint16_t columns = 80;
  std::uint16_t lines = 0;
  bool iceColours = false;
};

// The 128 bytes of the record, without the 0x1A before it. The font is
// "IBM VGA", the PC's own code page 437 font.
std::string sauceRecord(const SauceFields& fields);

}  // namespace quillmar::view

#endif  // QUILLMAR_VIEW_SAUCE_H_
