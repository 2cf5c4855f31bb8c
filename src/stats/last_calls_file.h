// Reading the BBS's last-callers log, Lastcall.Dat: whole 170-byte records
// from the first to the last.
#ifndef QUILLMAR_STATS_LAST_CALLS_FILE_H_
#define QUILLMAR_STATS_LAST_CALLS_FILE_H_

#include <memory>
#include <string_view>

#include "platform/platform.h"
#include "stats/last_call_record.h"

namespace quillmar {

// Records are fetched from the host many at a time into this buffer; the
// run still sees them one by one, in file order.
constexpr size_t kLogBufferRecords = 6168;  // about 1 MB

// The open log. It is never closed: the host releases it when the process
// ends.
struct LastCallsFile {
  Handle handle = -1;
  std::unique_ptr<unsigned char[]> buffer;
  size_t start = 0;  // the first byte not yet handed out
  size_t end = 0;    // one past the last byte fetched
};

// Opens dataDirectory + "\Lastcall.Dat" for reading and writing. Does not
// return on failure.
LastCallsFile openLastCalls(Platform& platform, std::string_view dataDirectory);

// Whether the log has ended: the read position is at or beyond the file's
// size as it is now. Does not return on failure.
bool atLogEnd(Platform& platform, LastCallsFile& log);

// The next record. A log that ends inside a record fails with 100. The
// record stays valid until the next call. Does not return on failure.
const LastCallRecord& readLastCall(Platform& platform, LastCallsFile& log);

}  // namespace quillmar

#endif  // QUILLMAR_STATS_LAST_CALLS_FILE_H_
