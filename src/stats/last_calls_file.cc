#include "stats/last_calls_file.h"

#include <algorithm>
#include <cstring>

#include "failure/fatal.h"
#include "platform/dos_name.h"

namespace quillmar {
namespace {

size_t buffered(const LastCallsFile& log) { return log.end - log.start; }

// Moves an incomplete record to the front and fetches what follows it.
void refill(Platform& platform, LastCallsFile& log) {
  size_t left = buffered(log);
  std::memmove(log.buffer.get(), log.buffer.get() + log.start, left);
  log.start = 0;
  log.end = left;
  size_t got = fetchLog(platform, log.handle, log.fetched, log.buffer.get() + left,
                        log.capacity - left);
  log.end += got;
  log.fetched += int64_t(got);
}

}  // namespace

int readLogAt(Platform& platform, Handle handle, int64_t offset, unsigned char* buffer,
              size_t size, size_t* got) {
  *got = 0;
  return platform.readAt(handle, offset, reinterpret_cast<char*>(buffer), size, got);
}

[[gnu::noinline]] void checkLogRead(Platform& platform, Handle handle, int number) {
  if (number != 0) checkIo(platform.failedRead(handle, number));
}

size_t fetchLog(Platform& platform, Handle handle, int64_t offset, unsigned char* buffer,
                size_t size) {
  size_t got = 0;
  checkLogRead(platform, handle, readLogAt(platform, handle, offset, buffer, size, &got));
  return got;
}

LastCallsFile openLastCalls(Platform& platform, std::string_view dataDirectory,
                            const CurrentDrive& drive, size_t bufferRecords) {
  LastCallsFile log;
  // The drive goes in front of what the open takes of the name, as DOS put
  // its current drive before the 79 bytes it was given.
  std::string name = openName(joinName(dataDirectory, "\\Lastcall.Dat"));
  if (startsAtRoot(name)) {
    platform.noteCurrentDrive(name, drive);
    if (drive.letter != 0) name = std::string{drive.letter, ':'} + name;
  }
  checkIo(platform.openExisting(name, &log.handle));
  log.capacity = std::max<size_t>(bufferRecords, 1) * kLastCallRecordSize;
  log.buffer = std::make_unique_for_overwrite<unsigned char[]>(log.capacity);
  return log;
}

size_t takeFetchedRecords(LastCallsFile& log, const unsigned char** records) {
  size_t count = buffered(log) / kLastCallRecordSize;
  *records = log.buffer.get() + log.start;
  log.start += count * kLastCallRecordSize;
  return count;
}

int64_t logSize(Platform& platform, const LastCallsFile& log) {
  int64_t size = 0;
  checkIo(platform.fileSize(log.handle, &size));
  return size;
}

bool atLogEnd(Platform& platform, LastCallsFile& log) {
  // A whole record already fetched lies before the end whatever the file
  // does now; only when the buffer runs dry is the host asked again, so a
  // log that grows meanwhile is read on.
  if (buffered(log) >= kLastCallRecordSize) return false;
  return readPosition(log) >= logSize(platform, log);
}

void moveReadPosition(LastCallsFile& log, int64_t offset) {
  log.start = log.end = 0;
  log.fetched = offset;
}

const LastCallRecord* readLastCall(Platform& platform, LastCallsFile& log) {
  if (buffered(log) < kLastCallRecordSize) refill(platform, log);
  if (buffered(log) == 0) return nullptr;
  if (buffered(log) < kLastCallRecordSize)
    fatalIoFailure(platform.shortRead(log.handle, kLastCallRecordSize, buffered(log)));
  auto record = reinterpret_cast<const LastCallRecord*>(log.buffer.get() + log.start);
  log.start += kLastCallRecordSize;
  return record;
}

}  // namespace quillmar
