#include "view/sauce.h"

namespace quillmar::view {
namespace {

// `text` cut or filled with `fill` to exactly `width` bytes.
void appendField(std::string& out, const std::string& text, std::size_t width,
                 char fill) {
  const std::string cut = text.substr(0, width);
  out += cut;
  out.append(width - cut.size(), fill);
}

void appendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

}  // namespace

std::string sauceRecord(const SauceFields& fields) {
  std::string out = "SAUCE00";
  appendField(out, fields.title, 35, ' ');
  appendField(out, fields.author, 20, ' ');
  appendField(out, fields.group, 20, ' ');
  appendField(out, fields.date, 8, ' ');
  appendLittleEndian(out, fields.fileSize, 4);
  out += '\x01';  // data type: character
  out += '\x01';  // file type: ANSi
  appendLittleEndian(out, fields.columns, 2);
  appendLittleEndian(out, fields.lines, 2);
  appendLittleEndian(out, 0, 4);  // TInfo3, TInfo4
  out += '\0';                    // no comment block
  out += fields.iceColours ? '\x01' : '\0';
  appendField(out, "IBM VGA", 22, '\0');
  return out;
}

}  // namespace quillmar::view
