#include "bulletin/excluded_names.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "failure/fatal.h"
#include "platform/cp437.h"
#include "platform/dos_name.h"
#include "platform/environment.h"
#include "platform/owned_handle.h"

namespace quillmar {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigMark = "\xFE\xFF";

// The second name of a line: its code page 437 form, when it is valid UTF-8
// with characters beyond ASCII, all of which code page 437 has. A line of
// ASCII only is the same in both.
bool codePageForm(std::string_view text, std::string* bytes) {
  bool beyondAscii = std::any_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  return beyondAscii && cp437FromUtf8Exactly(text, bytes);
}

void appendEscape(std::string& text, const char* format, unsigned value) {
  char escape[8];
  std::snprintf(escape, sizeof escape, format, value);
  text += escape;
}

}  // namespace

void ExcludedNames::addFile(std::string_view file) {
  // Notepad and other editors of the host start a file with the mark of its
  // encoding; without this a UTF-8 file's first name carries the mark and
  // matches nobody, and a UTF-16 file matches nobody at all.
  if (file.starts_with(kUtf8Mark)) {
    addLines(file.substr(kUtf8Mark.size()));
  } else if (file.starts_with(kUtf16LittleMark)) {
    addUtf16(file.substr(kUtf16LittleMark.size()), false);
  } else if (file.starts_with(kUtf16BigMark)) {
    addUtf16(file.substr(kUtf16BigMark.size()), true);
  } else {
    addLines(file);
  }
}

void ExcludedNames::addLines(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    addLine(std::string(line), true);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
}

// A unit that stands for no character spoils only its own line, and shows
// in the trace as the unit it is; the lines around it are read as usual.
void ExcludedNames::addUtf16(std::string_view bytes, bool bigEndian) {
  std::string line;
  bool valid = true;
  bool started = false;  // a unit has come since the last LF
  char16_t high = 0;     // a high surrogate that waits for its low one
  auto lone = [&](char16_t unit) {
    appendEscape(line, "\\u%04X", unit);
    valid = false;
  };
  size_t at = 0;
  for (; at + 1 < bytes.size(); at += 2) {
    auto first = static_cast<unsigned char>(bytes[at]);
    auto second = static_cast<unsigned char>(bytes[at + 1]);
    char16_t unit = bigEndian ? char16_t(first << 8 | second) : char16_t(second << 8 | first);
    started = true;
    if (high != 0) {
      char16_t pending = high;
      high = 0;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        appendUtf8(line, 0x10000 + (char32_t(pending - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      lone(pending);
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      lone(unit);
    } else if (unit == u'\n') {
      // An escape ends in a hex digit, so a CR here is the file's own.
      if (line.ends_with('\r')) line.pop_back();
      addLine(std::move(line), valid);
      line.clear();
      valid = true;
      started = false;
    } else {
      appendUtf8(line, unit);
    }
  }
  if (high != 0) lone(high);
  // An odd count: the file was cut inside its last unit.
  if (at < bytes.size()) {
    appendEscape(line, "\\x%02X", static_cast<unsigned char>(bytes[at]));
    valid = false;
    started = true;
  }
  if (started) addLine(std::move(line), valid);
}

void ExcludedNames::addLine(std::string text, bool valid) {
  if (valid) {
    names_.emplace(text);
    std::string asLogged;
    if (codePageForm(text, &asLogged)) names_.emplace(std::move(asLogged));
  }
  lines_.push_back(ExclusionLine{std::move(text), valid});
}

void readExclusionFile(Platform& platform, ExcludedNames& excluded) {
  std::string name = lookupEnvironment(platform, kExcludeFileVariable);
  if (name.empty()) return;

  Handle handle;
  checkIo(platform.openReadOnly(openName(name), &handle));
  // Closed on the way out when a read fails or memory runs out, as the node
  // configuration is.
  OwnedHandle file(platform, handle);
  std::string text;
  auto block = std::make_unique<char[]>(kExclusionReadSize);
  for (;;) {
    size_t got = 0;
    checkIo(platform.read(file.get(), block.get(), kExclusionReadSize, &got));
    if (got == 0) break;
    text.append(block.get(), got);
  }
  checkIo(file.close());
  excluded.addFile(text);
}

void noteUnmatchedLines(Platform& platform, const ExcludedNames& excluded,
                        const std::function<bool(std::string_view)>& isCaller) {
  const std::vector<ExclusionLine>& lines = excluded.lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    const ExclusionLine& line = lines[i];
    bool matched = false;
    if (line.valid) {
      std::string asLogged;
      matched = isCaller(line.text) || (codePageForm(line.text, &asLogged) && isCaller(asLogged));
    }
    if (!matched) platform.noteUnmatchedExclusion(i + 1, line.text);
  }
}

}  // namespace quillmar
