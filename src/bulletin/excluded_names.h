// The caller names that the sysop leaves out of the bulletin's rows (the
// sysop's own local calls, guest accounts), held for a lookup per row.
#ifndef QUILLMAR_BULLETIN_EXCLUDED_NAMES_H_
#define QUILLMAR_BULLETIN_EXCLUDED_NAMES_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace quillmar {

class ExcludedNames {
 public:
  // Adds every line of `text` as a name. A line ends with LF, and a CR
  // just before the LF is no part of it; the bytes after the last LF are a
  // line too when there are any. So "" adds nothing, "\n" the empty name
  // and "Sysop\r\nGuest" two names. Bytes are taken as they stand: no case
  // folding, no trimming. The log holds its names in code page 437, and an
  // editor of the host may save them in UTF-8: a line that is valid UTF-8
  // with characters beyond ASCII is also added in its code page 437 form,
  // when code page 437 has every one of its characters. Running out of
  // memory throws std::bad_alloc.
  void addLines(std::string_view text);

  // Whether `name` is one of the names, compared byte for byte.
  bool contains(std::string_view name) const {
    return !names_.empty() && names_.find(name) != names_.end();
  }
  bool empty() const { return names_.empty(); }

 private:
  // Lookups by string_view, with no string made for them.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>()(name);
    }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> names_;
};

}  // namespace quillmar

#endif  // QUILLMAR_BULLETIN_EXCLUDED_NAMES_H_
