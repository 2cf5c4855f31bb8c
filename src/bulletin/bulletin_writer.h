// The bulletin: the framed, colour-coded top-ten text that the BBS shows,
// written to a named file or to standard output through a 128-byte buffer.
#ifndef QUILLMAR_BULLETIN_BULLETIN_WRITER_H_
#define QUILLMAR_BULLETIN_BULLETIN_WRITER_H_

#include <cstddef>
#include <string_view>

#include "bulletin/excluded_names.h"
#include "platform/platform.h"
#include "stats/ranking_list.h"

namespace quillmar {

constexpr size_t kBulletinBufferSize = 128;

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
// the bulletin from the first ten entries of `list` whose names `excluded`
// does not hold, and from `total`. Returns
// with the destination open. Every failure ends the run through the fatal
// I/O failure: a failed open before any line, a failed hand-over at the
// test after its line.
void writeBulletin(Platform& platform, std::string_view name,
                   const RankingList& list, double total, Bulletin& bulletin,
                   const ExcludedNames& excluded = ExcludedNames());

// Writes one row for each of the first ten entries of `list` that are not
// excluded, ranked 1 to 10 in the list's order.
void writeTopRows(Platform& platform, Bulletin& bulletin, const RankingList& list,
                  const ExcludedNames& excluded = ExcludedNames());

// Hands on the rest of the buffer and closes the destination; standard
// output stays open. A failure ends the run through the fatal I/O failure.
// A file whose text did not all arrive is not closed: the host then throws
// it away with the run (Platform::abandonBulletins) instead of putting it
// in place of the old bulletin.
void closeBulletin(Platform& platform, Bulletin& bulletin);

}  // namespace quillmar

#endif  // QUILLMAR_BULLETIN_BULLETIN_WRITER_H_
