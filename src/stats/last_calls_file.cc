#include "stats/last_calls_file.h"

#include <cstring>

#include "platform/dos_name.h"
#include "failure/fatal.h"

namespace quillmar {
namespace {

constexpr size_t kBufferSize = kLogBufferRecords * kLastCallRecordSize;

size_t buffered(const LastCallsFile& log) { return log.end - log.start; }

// Moves an incomplete record to the front and fetches what follows it.
void refill(Platform& platform, LastCallsFile& log) {
  size_t left = buffered(log);
  std::memmove(log.buffer.get(), log.buffer.get() + log.start, left);
  log.start = 0;
  log.end = left;
  size_t got = 0;
  checkIo(platform.read(log.handle, reinterpret_cast<char*>(log.buffer.get()) + left,
                        kBufferSize - left, &got));
  log.end += got;
}

}  // namespace

LastCallsFile openLastCalls(Platform& platform, std::string_view dataDirectory) {
  LastCallsFile log;
  std::string name = joinName(dataDirectory, "\\Lastcall.Dat");
  checkIo(platform.openExisting(openName(name), &log.handle));
  log.buffer = std::make_unique_for_overwrite<unsigned char[]>(kBufferSize);
  return log;
}

bool atLogEnd(Platform& platform, LastCallsFile& log) {
  // A whole record already fetched lies before the end whatever the file
  // does now; only when the buffer runs dry is the host asked again, so a
  // log that grows meanwhile is read on.
  if (buffered(log) >= kLastCallRecordSize) return false;
  int64_t position = 0, size = 0;
  checkIo(platform.position(log.handle, &position));
  checkIo(platform.fileSize(log.handle, &size));
  return position - int64_t(buffered(log)) >= size;
}

const LastCallRecord& readLastCall(Platform& platform, LastCallsFile& log) {
  if (buffered(log) < kLastCallRecordSize) refill(platform, log);
  if (buffered(log) < kLastCallRecordSize)
    fatalIoFailure(platform.shortRead(log.handle, kLastCallRecordSize, buffered(log)));
  auto record = reinterpret_cast<const LastCallRecord*>(log.buffer.get() + log.start);
  log.start += kLastCallRecordSize;
  return *record;
}

}  // namespace quillmar
