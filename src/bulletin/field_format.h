// Fixed-width fields of the bulletin: a text cut or filled to its column,
// and numbers right-aligned in theirs. Widths and lengths count bytes; no
// byte of a text is changed, trimmed or translated.
#ifndef QUILLMAR_BULLETIN_FIELD_FORMAT_H_
#define QUILLMAR_BULLETIN_FIELD_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillmar {

// `text` made exactly `width` bytes long (0 to 255): its first `width`
// bytes, or the text followed by spaces.
std::string fitField(std::string_view text, size_t width);

// The decimal text of `value` ("-" first when negative), with spaces in
// front up to `width`. A longer text is returned whole, never cut.
std::string intField(int32_t value, size_t width);

// `value` as a whole number in plain digits, rounded half away from zero,
// with spaces in front up to `width` and never cut. Magnitudes below 10^18
// are exact; from 10^18 to below 10^36 the digits after the 18th significant
// one are zeros; from 10^36 on the text is the 26-byte scientific form
// " d.dddddddddddddddddE+dddd" ("-" in place of the first space when
// negative). Infinities are "INF" or "-INF", a not-a-number is "NAN".
std::string doubleField(double value, size_t width);

}  // namespace quillmar

#endif  // QUILLMAR_BULLETIN_FIELD_FORMAT_H_
