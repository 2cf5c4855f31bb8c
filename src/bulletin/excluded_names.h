// The exclusion file: the caller names that the sysop leaves out of the
// bulletin's rows (the sysop's own local calls, guest accounts). Everything
// about it is here: reading the file that QUILLMAR_EXCLUDE_FILE names,
// decoding its text into lines, the lookup per row, and the lines that left
// out no caller.
//
// The file holds one name a line. Its first bytes say how its text is
// stored:
//   EF BB BF   UTF-8 with a byte-order mark; the mark is no part of a name
//   FF FE      UTF-16, little-endian, with its mark
//   FE FF      UTF-16, big-endian, with its mark
//   otherwise  bytes as they stand: code page 437 as in the log, or UTF-8
#ifndef QUILLMAR_BULLETIN_EXCLUDED_NAMES_H_
#define QUILLMAR_BULLETIN_EXCLUDED_NAMES_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"

namespace quillmar {

// The block in which the file is read.
constexpr size_t kExclusionReadSize = 4096;

// A line of the file, in its order.
struct ExclusionLine {
  // The line's bytes; for a UTF-16 file its text in UTF-8, with each code
  // unit that stands for no character written as "\uXXXX" (a surrogate
  // without its partner) and a last odd byte as "\xNN".
  std::string text;
  // False for a UTF-16 line with such a unit: it names nobody.
  bool valid = true;
};

class ExcludedNames {
 public:
  // Adds the lines of a file whose bytes are `file`, decoded as its head
  // says (see above). A line ends with LF (U+000A in UTF-16), and a CR just
  // before the LF is no part of it; what follows the last LF is a line too
  // when there is any. So "" and a mark alone add nothing, "\n" the empty
  // name and "Sysop\r\nGuest" two names. Names are taken as they stand: no
  // case folding, no trimming. A line of a byte file is a name in its own
  // bytes; a line of a UTF-16 file in its UTF-8 bytes. The log holds its
  // names in code page 437, and an editor of the host saves them in UTF-8 or
  // UTF-16: a line that is valid UTF-8 with characters beyond ASCII is also
  // a name in its code page 437 form, when code page 437 has every one of
  // its characters. Running out of memory throws std::bad_alloc.
  void addFile(std::string_view file);

  // Whether `name` is one of the names, compared byte for byte.
  bool contains(std::string_view name) const {
    return !names_.empty() && names_.find(name) != names_.end();
  }
  bool empty() const { return names_.empty(); }

  // Every line added, in order.
  const std::vector<ExclusionLine>& lines() const { return lines_; }

 private:
  // Adds each line of `text` (bytes, or the UTF-8 of a UTF-16 file).
  void addLines(std::string_view text);
  void addUtf16(std::string_view units, bool bigEndian);
  void addLine(std::string text, bool valid);

  // Lookups by string_view, with no string made for them.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>()(name);
    }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> names_;
  std::vector<ExclusionLine> lines_;
};

// Adds to `excluded` the lines of the file that QUILLMAR_EXCLUDE_FILE names,
// a DOS name or a host path like the installation directory (its first 255
// bytes; an open uses the first 79 up to a zero byte). Nothing is opened
// when the variable is absent or empty. The file is opened for reading only
// and read to its end, block by block, so a short block is no failure, then
// closed. Every failed step ends the run through the fatal I/O failure with
// its number.
void readExclusionFile(Platform& platform, ExcludedNames& excluded);

// Hands each line of `excluded` that leaves out no caller to
// platform.noteUnmatchedExclusion() (the trace shows it), in order: a line
// none of whose names `isCaller` takes (an invalid line has none). Costs a
// call of `isCaller` per name, nothing per caller.
void noteUnmatchedLines(Platform& platform, const ExcludedNames& excluded,
                        const std::function<bool(std::string_view)>& isCaller);

}  // namespace quillmar

#endif  // QUILLMAR_BULLETIN_EXCLUDED_NAMES_H_
