// Reading the BBS's last-callers log, Lastcall.Dat: whole 170-byte records
// from the first to the last.
#ifndef QUILLMAR_STATS_LAST_CALLS_FILE_H_
#define QUILLMAR_STATS_LAST_CALLS_FILE_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/platform.h"
#include "stats/last_call_record.h"

namespace quillmar {

// Records are fetched from the host many at a time, by default into a
// buffer of this many; the run still sees them one by one, in file order. About 128 KB, so
// that a block stays in the processor's cache while it is merged.
constexpr size_t kLogBufferRecords = 771;

// The open log. It is never closed: the host releases it when the process
// ends. The reader keeps the read position itself and reads at offsets.
struct LastCallsFile {
  Handle handle = -1;
  std::unique_ptr<unsigned char[]> buffer;
  size_t capacity = 0;  // the buffer's size in bytes, whole records
  size_t start = 0;     // the first byte not yet handed out
  size_t end = 0;       // one past the last byte fetched
  int64_t fetched = 0;  // the file offset of the byte after the last fetched
};

// Opens dataDirectory + "\Lastcall.Dat" for reading and writing; a name that
// starts at the root with no drive is opened on `drive`, as DOS took it on
// its current drive (the host notes it). Records are fetched up to
// `bufferRecords` at a time (at least one). Does not return on failure.
LastCallsFile openLastCalls(Platform& platform, std::string_view dataDirectory,
                            const CurrentDrive& drive = CurrentDrive(),
                            size_t bufferRecords = kLogBufferRecords);

// Whether the log has ended: the read position is at or beyond the file's
// size as it is now. Does not return on failure.
bool atLogEnd(Platform& platform, LastCallsFile& log);

// The next record, valid until the next call; nullptr when the read at the
// record's start brings nothing, the file having been cut back there since
// its size was asked: the log ends there. A log that ends inside a record
// fails with 100. Does not return on failure.
const LastCallRecord* readLastCall(Platform& platform, LastCallsFile& log);

// Hands out at once every whole record already fetched: *records points at
// the first, and the count is returned (0 when none is left). They stay
// valid until the next call of readLastCall().
size_t takeFetchedRecords(LastCallsFile& log, const unsigned char** records);

// The offset of the next record readLastCall() hands out.
inline int64_t readPosition(const LastCallsFile& log) {
  return log.fetched - int64_t(log.end - log.start);
}

// Makes `offset` the read position, with nothing fetched.
void moveReadPosition(LastCallsFile& log, int64_t offset);

// The size of the log now. Does not return on failure.
int64_t logSize(Platform& platform, const LastCallsFile& log);

// Reads up to `size` bytes of the log at `offset` into `buffer`; `*got`
// receives the count (fewer only at the file's end). Returns the host's
// failure number and ends nothing, so that it may run on any thread.
int readLogAt(Platform& platform, Handle handle, int64_t offset, unsigned char* buffer,
              size_t size, size_t* got);

// Ends the run when `number`, a read of the log's result, is a failure.
// Every failed read of the log ends the run here, on the run's own thread,
// whether the one-thread loop or a thread made it: the location and the
// trace are the same either way.
void checkLogRead(Platform& platform, Handle handle, int number);

// readLogAt() then checkLogRead(): returns the count. Does not return on
// failure.
size_t fetchLog(Platform& platform, Handle handle, int64_t offset, unsigned char* buffer,
                size_t size);

}  // namespace quillmar

#endif  // QUILLMAR_STATS_LAST_CALLS_FILE_H_
