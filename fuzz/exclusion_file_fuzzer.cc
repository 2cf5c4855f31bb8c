// The exclusion file's bytes, in every form its head may give: each line is
// found where an independent split of the bytes (or of the UTF-16 units)
// puts it, a line that names someone is held as a name, a UTF-16 line gives
// back its own units when its UTF-8 is encoded again, and only lines that
// name nobody stay unmatched when every name is a caller's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bulletin/excluded_names.h"
#include "fuzz/fuzz_check.h"
#include "platform/cp437.h"
#include "testing/fake_platform.h"

namespace {

using namespace quillmar;

// The pieces of `text` between LFs, each without a CR just before its LF;
// the piece after the last LF only when it is not empty.
template <typename Text>
std::vector<Text> splitLines(const Text& text) {
  std::vector<Text> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    size_t end = i > start && text[i - 1] == '\r' ? i - 1 : i;
    lines.push_back(text.substr(start, end - start));
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// `text`, valid UTF-8, as UTF-16 units.
std::u16string toUtf16(std::string_view text) {
  std::u16string units;
  size_t at = 0;
  while (at < text.size()) {
    char32_t value = decodeUtf8(text, &at);
    if (value >= 0x10000) {
      units += char16_t(0xD800 + ((value - 0x10000) >> 10));
      units += char16_t(0xDC00 + ((value - 0x10000) & 0x3FF));
    } else {
      units += char16_t(value);
    }
  }
  return units;
}

bool validUtf8(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t start = at;
    if (decodeUtf8(text, &at) == 0xFFFD && at - start == 1) return false;
  }
  return true;
}

struct Notes : FakePlatform {
  std::vector<size_t> numbers;
  void noteUnmatchedExclusion(size_t number, std::string_view) override {
    numbers.push_back(number);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  FakePlatform host;
  host.env = {"QUILLMAR_EXCLUDE_FILE=C:\\NOTOP.TXT"};
  host.files["C:\\NOTOP.TXT"].content = file;
  ExcludedNames excluded;
  readExclusionFile(host, excluded);
  const std::vector<ExclusionLine>& lines = excluded.lines();

  const std::string_view bytes = file;
  bool little = bytes.starts_with("\xFF\xFE");
  bool big = !little && bytes.starts_with("\xFE\xFF");
  if (little || big) {
    std::u16string units;
    for (size_t at = 2; at + 1 < size; at += 2) {
      char16_t first = data[at], second = data[at + 1];
      units += big ? char16_t(first << 8 | second) : char16_t(second << 8 | first);
    }
    // A last odd byte makes a line of its own only after a LF.
    bool odd = size % 2 == 1;
    std::vector<std::u16string> expected = splitLines(units);
    size_t count = expected.size() + (odd && (units.empty() || units.back() == u'\n'));
    check(lines.size() == count, "one line for each line of the units",
          std::to_string(lines.size()) + " of " + std::to_string(count));
    for (size_t i = 0; i < expected.size(); ++i) {
      const ExclusionLine& line = lines[i];
      bool lastSpoiled = odd && i + 1 == lines.size();
      if (!line.valid) continue;
      check(!lastSpoiled, "the line an odd byte cuts names nobody");
      check(validUtf8(line.text), "a UTF-16 line in valid UTF-8");
      check(toUtf16(line.text) == expected[i], "the line's own units", line.text);
    }
  } else {
    std::string_view text = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
    std::vector<std::string_view> expected = splitLines(text);
    check(lines.size() == expected.size(), "one line for each line of the bytes");
    for (size_t i = 0; i < expected.size(); ++i) {
      check(lines[i].valid, "a line of bytes names itself");
      check(lines[i].text == expected[i], "the line's own bytes", lines[i].text);
    }
  }
  size_t invalid = 0;
  for (const ExclusionLine& line : lines) {
    check(!line.valid || excluded.contains(line.text), "a line is held as a name", line.text);
    invalid += !line.valid;
  }
  check(excluded.empty() == (invalid == lines.size()), "no names without a line naming one");

  Notes everyone, nobody;
  noteUnmatchedLines(everyone, excluded, [](std::string_view) { return true; });
  noteUnmatchedLines(nobody, excluded, [](std::string_view) { return false; });
  check(everyone.numbers.size() == invalid, "only the lines that name nobody stay unmatched");
  check(nobody.numbers.size() == lines.size(), "every line unmatched when no name is a caller");
  for (size_t i = 0; i < nobody.numbers.size(); ++i)
    check(nobody.numbers[i] == i + 1, "lines numbered from 1 in order");
  return 0;
}
