#include "bulletin/bulletin_writer.h"

#include <algorithm>
#include <cstring>

#include "bulletin/field_format.h"
#include "platform/dos_name.h"
#include "failure/fatal.h"

namespace quillmar {
namespace {

// The logo: the title in slanted block letters, drawn so that its left side
// follows the slant of the frame below it. The widths are part of the
// bulletin's layout (the frame's slashes meet the art's right edge).
constexpr std::string_view kLogo1 =
    R"(           ____   __  __  ____  __     __     __  ___  ___   ___ )";
constexpr std::string_view kLogo2 =
    R"(          / __ \ / / / / /  _/ / /    / /    /  |/  / / _ | / _ \         )";
constexpr std::string_view kLogo3 =
    R"(         / /_/ // /_/ / _/ /  / /___ / /___ / /|_/ / / __ |/ , _/           )";
constexpr std::string_view kLogo4 =
    R"(      \___\_\\____/ /___/ /_____//_____//_/  /_/ /_/ |_/_/|_|             )";
static_assert(kLogo1.size() == 65 && kLogo2.size() == 74 &&
              kLogo3.size() == 76 && kLogo4.size() == 74);

constexpr std::string_view kCredit = "code: quillmar crew";
static_assert(kCredit.size() == 19);

// Writes the buffered bytes to the host and empties the buffer, keeping the
// first failure. A file that stores fewer bytes than it was given is full
// (101); a device may take fewer without complaint.
void flushBuffer(Platform& platform, Bulletin& b) {
  if (b.fill == 0) return;
  size_t wrote = 0;
  int rc = platform.write(b.handle, b.buffer, b.fill, &wrote);
  if (rc == 0 && wrote < b.fill && !b.device) rc = 101;
  if (b.failure == 0) b.failure = rc;
  b.fill = 0;
}

// Copies `text` into the buffer, flushing it whenever it is full. After a
// failure nothing more is taken: the line's test ends the run.
void put(Platform& platform, Bulletin& b, std::string_view text) {
  while (!text.empty() && b.failure == 0) {
    size_t n = std::min(text.size(), kBulletinBufferSize - b.fill);
    std::memcpy(b.buffer + b.fill, text.data(), n);
    b.fill += n;
    text.remove_prefix(n);
    if (b.fill == kBulletinBufferSize) flushBuffer(platform, b);
  }
}

// Ends a line with CR LF; a device receives the line at once. Returns the
// failure number for the line's test.
int endLine(Platform& platform, Bulletin& b) {
  put(platform, b, "\r\n");
  if (b.device && b.failure == 0) flushBuffer(platform, b);
  return b.failure;
}

// Creates the named file, or takes standard output for the empty name, and
// learns whether it is a character device.
int openDestination(Platform& platform, std::string_view name, Bulletin& b) {
  b.fill = 0;
  b.failure = 0;
  b.device = false;
  b.created = !name.empty();
  b.handle = kStandardOutput;
  if (b.created) {
    if (int rc = platform.createBulletin(openName(name), &b.handle)) {
      b.created = false;
      return rc;
    }
  }
  return platform.isDevice(b.handle, &b.device);
}

}  // namespace

void writeBulletin(Platform& platform, std::string_view name,
                   const std::vector<const CallerEntry*>& top, double total, Bulletin& b) {
  checkIo(openDestination(platform, name, b));

  put(platform, b, "@CLS@@X07");
  put(platform, b, kLogo1);
  checkIo(endLine(platform, b));
  put(platform, b, kLogo2);
  checkIo(endLine(platform, b));
  put(platform, b, kLogo3);
  checkIo(endLine(platform, b));
  put(platform, b, "@X03 \\@X07");
  put(platform, b, kLogo4);
  put(platform, b, "@X03 /");
  checkIo(endLine(platform, b));
  put(platform, b,
      "@X01+-@X03\\@X01-------------@X07 |---/@X01----------------------------"
      "@X07 -----/");
  put(platform, b, "@X01---------@X07 -------/@X01-@X03/@X01-+");
  checkIo(endLine(platform, b));
  put(platform, b,
      "@X06     #     name                location                   online"
      "  lasttime@X07");
  checkIo(endLine(platform, b));

  writeTopRows(platform, b, top);

  put(platform, b,
      "@X01+--@X03/@X01------------------------------------@X03/@X01"
      "-----------------");
  put(platform, b, "-----------------@X03\\@X01--+");
  checkIo(endLine(platform, b));
  put(platform, b, "  @X03/@X07 total online : ");
  put(platform, b, doubleField(total, 13));
  put(platform, b, " secs  @X03/@X06 qUillmarS v1.0 ");
  put(platform, b, kCredit);
  put(platform, b, " @X03\\");
  checkIo(endLine(platform, b));
  put(platform, b,
      "@X01+@X03/@X01------------------------------------@X03/@X01"
      "-------------------");
  put(platform, b, "-------------------@X03\\@X01+");
  checkIo(endLine(platform, b));
}

void writeTopRows(Platform& platform, Bulletin& b, const std::vector<const CallerEntry*>& top) {
  int rank = 1;
  for (size_t row = 0; row < top.size() && row < kTopRows; ++row) {
    const CallerEntry* e = top[row];
    put(platform, b, "@X05    ");
    put(platform, b, intField(rank, 2));
    put(platform, b, "  -  ");
    put(platform, b, fitField(e->name.view(), 16));
    put(platform, b, "  -  ");
    put(platform, b, fitField(e->location.view(), 21));
    put(platform, b, " - ");
    put(platform, b, intField(e->online, 8));
    put(platform, b, "  ");
    put(platform, b, e->lasttime.view());
    checkIo(endLine(platform, b));
    ++rank;
  }
}

void closeBulletin(Platform& platform, Bulletin& b) {
  flushBuffer(platform, b);
  int rc = b.failure;
  // Standard output stays open. A file whose text did not all arrive is not
  // closed here: the host would take it as complete and put it in place of
  // the old bulletin, so it is left to be thrown away with the run's end.
  if (b.created && rc == 0) rc = platform.close(b.handle);
  b.created = false;
  b.fill = 0;
  checkIo(rc);
}

}  // namespace quillmar
