// The bulletin: the framed, colour-coded top-ten text that the BBS shows,
// written to a named file or to standard output through a 128-byte buffer.
#ifndef QUILLMAR_BULLETIN_BULLETIN_WRITER_H_
#define QUILLMAR_BULLETIN_BULLETIN_WRITER_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "stats/caller_entry.h"

namespace quillmar {

constexpr size_t kBulletinBufferSize = 128;
// The callers the bulletin has a row for, at most.
constexpr size_t kTopRows = 10;

// The open destination.
struct Bulletin {
  Handle handle = kStandardOutput;
  bool created = false;  // a named file, closed at the end; standard output never is
  bool device = false;   // a character device gets each line as it ends
  char buffer[kBulletinBufferSize];
  size_t fill = 0;
  // The failure number of the first hand-over that failed, 0 while none
  // has. Once it is set, nothing more is written; the test after the line
  // (or the close) ends the run with it.
  int failure = 0;
};

// Opens the destination (`name`, of which the first 79 bytes up to a zero
// byte count, or standard output when it is empty) and writes every line of
// the bulletin from `top`, the callers of its rows in rank order (at most
// kTopRows are shown), and from `total`. Returns with the destination
// open. Every failure ends the run through the fatal I/O failure: a failed
// open before any line, a failed hand-over at the test after its line.
void writeBulletin(Platform& platform, std::string_view name,
                   const std::vector<const CallerEntry*>& top, double total,
                   Bulletin& bulletin);

// Writes one row for each of the first kTopRows callers of `top`, ranked
// from 1 in its order.
void writeTopRows(Platform& platform, Bulletin& bulletin,
                  const std::vector<const CallerEntry*>& top);

// Hands on the rest of the buffer and closes the destination; standard
// output stays open. A failure ends the run through the fatal I/O failure.
// A file whose text did not all arrive is not closed: the host then throws
// it away with the run (Platform::abandonBulletins) instead of putting it
// in place of the old bulletin.
void closeBulletin(Platform& platform, Bulletin& bulletin);

}  // namespace quillmar

#endif  // QUILLMAR_BULLETIN_BULLETIN_WRITER_H_
