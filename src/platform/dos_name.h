// Building file names the way the DOS system did: pieces joined as texts of
// at most 255 bytes, and only the first 79 bytes up to a zero byte used when
// a file is opened.
#ifndef QUILLMAR_PLATFORM_DOS_NAME_H_
#define QUILLMAR_PLATFORM_DOS_NAME_H_

#include <string>
#include <string_view>

namespace quillmar {

constexpr size_t kShortStringCapacity = 255;
constexpr size_t kOpenNameLimit = 79;

// `head` followed by `tail`, keeping the first 255 bytes. No separator is
// added or removed.
std::string joinName(std::string_view head, std::string_view tail);

// The part of `name` that an open uses: up to the first zero byte, at most
// 79 bytes.
std::string openName(std::string_view name);


// The drive that a DOS name of the board's own (the data directory that
// config.<node> holds) is on when it starts at the root with no drive, as
// DOS took it on the current drive: the letter, 0 when there is none, and
// the variable that named it.
struct CurrentDrive {
  char letter = 0;
  std::string_view source;
};

// Whether `dosName` starts at the root with no drive: "\BBS", "/BBS".
bool startsAtRoot(std::string_view dosName);

// The drive letter `dosName` starts with ("C" for "c:\bbs"), upper-cased,
// or 0 when it has no drive prefix.
char driveLetter(std::string_view dosName);

// The name of the variable that maps the drive `dosName` starts with
// ("QUILLMAR_DRIVE_C" for "c:\bbs"), or empty when it has no drive prefix.
std::string driveVariable(std::string_view dosName);

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_DOS_NAME_H_
