/*
 * Plays the host in memory: named files, open handles, the console and standard output are plain
 * members that a test sets up and inspects. Opening a file gives a handle with its own position,
 * reads copy from the file's content, and text written to a bulletin waits in its handle until
 * close() puts it in the file. Most host calls pass through enter(), which counts them by step and
 * returns the fault planned for that count.
 */
#include "testing/fake_platform.h"

#include <algorithm>
#include <cstring>

namespace quillmar {

void FakePlatform::handOver(const std::vector<std::string>& args) {
  tail.clear();
  arguments.clear();
  for (const std::string& arg : args) {
    if (!tail.empty()) tail += ' ';
    // The span is taken after the space and before the text is added, so it covers the argument
    // alone: "ab" and "c" give the tail "ab c" with spans 0 to 2 and 3 to 4.
    arguments.push_back(TailSpan{tail.size(), tail.size() + arg.size()});
    tail += arg;
  }
}

void FakePlatform::failAt(Step step, int nth, int number) {
  // A second fault for the same step and count replaces the first. A `number` of 0 would read as
  // success in enter().
  faults_[{static_cast<int>(step), nth}] = number;
}

void FakePlatform::failReadAt(const std::string& name, int64_t offset, int number) {
  offsetFaults_[{name, offset}] = number;
}

int FakePlatform::enter(Step step) {
  int s = static_cast<int>(step);
  // Raised before the lookup, so `nth` counts from 1. Calls that fail are counted too.
  auto fault = faults_.find({s, ++calls_[s]});
  return fault == faults_.end() ? 0 : fault->second;
}

std::string FakePlatform::fileOf(std::string_view name) const {
  if (sameFile.empty()) return std::string(name);
  // One lookup only: the name found must itself be the key in `files`, as aliases are not followed
  // further.
  auto same = sameFile.find(std::string(name));
  return same == sameFile.end() ? std::string(name) : same->second;
}

int FakePlatform::openExisting(std::string_view name, Handle* handle) {
  // Noted before any check, so `opened` also lists the attempts that fail.
  opened.emplace_back(name);
  if (int rc = enter(Step::kOpen)) return rc;
  auto file = files.find(fileOf(name));
  if (file == files.end()) return 2;
  if (file->second.readOnly) return 5;
  *handle = nextHandle_++;
  OpenFile open;
  open.name = file->first;
  handles_[*handle] = open;
  // Remembers the first name the file was read under, for createBulletin() to refuse it. Closing
  // the handle does not remove the entry. Devices are left out, so one may be both read and
  // written.
  if (!file->second.device) read_.emplace(file->first, std::string(name));
  return 0;
}

// Differs from openExisting() in that a file marked readOnly opens here.
int FakePlatform::openReadOnly(std::string_view name, Handle* handle) {
  opened.emplace_back(name);
  if (int rc = enter(Step::kOpen)) return rc;
  auto file = files.find(fileOf(name));
  if (file == files.end()) return 2;
  *handle = nextHandle_++;
  OpenFile open;
  open.name = file->first;
  handles_[*handle] = open;
  if (!file->second.device) read_.emplace(file->first, std::string(name));
  return 0;
}

int FakePlatform::read(Handle handle, char* buffer, size_t size, size_t* got) {
  *got = 0;
  if (int rc = enter(Step::kRead)) return rc;
  auto open = handles_.find(handle);
  if (open == handles_.end()) return 6;
  const File& file = files[open->second.name];
  if (file.device) return 0;
  int64_t pos = open->second.position;
  // At the end of the content the read succeeds with 0 bytes. With 10 bytes and position 8, a read
  // of 4 gets 2 and moves to 10; the next gets 0.
  if (pos < int64_t(file.content.size())) {
    *got = std::min(size, file.content.size() - size_t(pos));
    std::memcpy(buffer, file.content.data() + pos, *got);
  }
  open->second.position += int64_t(*got);
  return 0;
}

int FakePlatform::readAt(Handle handle, int64_t offset, char* buffer, size_t size,
                         size_t* got) {
  // Calls of readAt() on several threads take turns, because enter() changes the shared counts.
  // The handle's position is neither used nor moved.
  std::lock_guard<std::mutex> hold(lock_);
  *got = 0;
  if (int rc = enter(Step::kRead)) return rc;
  auto open = handles_.find(handle);
  if (open == handles_.end()) return 6;
  if (!offsetFaults_.empty()) {
    // Finds the first planned offset at or after the start of the read; the name is checked
    // because the search may land on another file's entry. A fault at 100 fails a read of 8 bytes
    // from 96, but not one from 92, which stops before 100. It stays in place, so a repeated read
    // fails again.
    auto fault = offsetFaults_.lower_bound({open->second.name, offset});
    if (fault != offsetFaults_.end() && fault->first.first == open->second.name &&
        fault->first.second < offset + int64_t(size))
      return fault->second;
  }
  auto file = files.find(open->second.name);
  if (file == files.end() || file->second.device) return 0;
  const std::string& content = file->second.content;
  if (offset < int64_t(content.size())) {
    *got = std::min(size, content.size() - size_t(offset));
    std::memcpy(buffer, content.data() + offset, *got);
  }
  return 0;
}

int FakePlatform::position(Handle handle, int64_t* offset) {
  if (int rc = enter(Step::kPosition)) return rc;
  auto open = handles_.find(handle);
  if (open == handles_.end()) return 6;
  *offset = open->second.position;
  return 0;
}

int FakePlatform::fileSize(Handle handle, int64_t* size) {
  if (int rc = enter(Step::kSize)) return rc;
  auto open = handles_.find(handle);
  if (open == handles_.end()) return 6;
  *size = int64_t(files[open->second.name].content.size());
  return 0;
}

int FakePlatform::createBulletin(std::string_view name, Handle* handle) {
  created.emplace_back(name);
  // Cleared before the planned fault is looked up, so that a refusal from an earlier call is not
  // taken for this one's.
  refusedAs_.clear();
  if (int rc = enter(Step::kCreate)) return rc;
  std::string target = fileOf(name);
  auto read = read_.find(target);
  if (read != read_.end()) {  // a file the run reads: as the real hosts refuse it
    refusedAs_ = read->second;
    return 5;
  }
  auto file = files.find(target);
  if (file != files.end() && file->second.readOnly) return 5;
  *handle = nextHandle_++;
  OpenFile open;
  open.name = target;
  // An existing file keeps its old content, and a new one does not appear in `files`, until
  // close() succeeds.
  open.bulletin = true;
  handles_[*handle] = open;
  return 0;
}

int FakePlatform::write(Handle handle, const char* data, size_t size,
                        size_t* wrote) {
  *wrote = 0;
  if (int rc = enter(Step::kWrite)) return rc;
  if (handle == kStandardOutput) {
    standardOutput.append(data, size);
    *wrote = size;
    return 0;
  }
  auto open = handles_.find(handle);
  if (open == handles_.end()) return 6;
  auto file = files.find(open->second.name);
  bool device = file != files.end() && file->second.device;
  if (device) {  // a device takes every byte at once
    file->second.content.append(data, size);
    *wrote = size;
    return 0;
  }
  // The inner minimum keeps the unsigned subtraction from wrapping when diskSpace is below what is
  // used. With space 10, 8 used and 5 bytes to write, 2 are taken and the call still returns 0:
  // only `wrote` shows the short write.
  size_t room = std::min(size, diskSpace - std::min(diskSpace, diskUsed_));
  diskUsed_ += room;
  open->second.pending.append(data, room);
  *wrote = room;
  return 0;
}

int FakePlatform::isDevice(Handle handle, bool* device) {
  if (int rc = enter(Step::kIsDevice)) return rc;
  if (handle == kStandardOutput) {
    *device = standardOutputIsDevice;
    return 0;
  }
  auto open = handles_.find(handle);
  if (open == handles_.end()) return 6;
  auto file = files.find(open->second.name);
  *device = file != files.end() && file->second.device;
  return 0;
}

int FakePlatform::close(Handle handle) {
  // The step is counted even for an unknown handle, and a planned fault takes precedence over the
  // 6.
  int rc = enter(Step::kClose);
  auto open = handles_.find(handle);
  if (open == handles_.end()) return rc ? rc : 6;
  // As the real hosts: no new bulletin takes the old one's place while a
  // stop is marked.
  if (rc == 0 && open->second.bulletin && stopPending_) rc = 255;
  // A failed close still ends the handle; a bulletin's text then stays out.
  if (rc == 0 && open->second.bulletin) {
    File& file = files[open->second.name];
    if (!file.device) file.content = open->second.pending;
  }
  handles_.erase(open);
  return rc;
}

void FakePlatform::abandonBulletins() {
  // Drops the pending text without touching `files` or counting a close. erase() returns the next
  // entry, so the loop never steps from an erased one.
  for (auto it = handles_.begin(); it != handles_.end();)
    it = it->second.bulletin ? handles_.erase(it) : std::next(it);
}

void FakePlatform::reportFailure(std::string_view line) {
  standardOutput.append(line);
}

void FakePlatform::consoleWrite(std::string_view text) {
  // The break is marked at the chosen write, counted from 1, and that write's text still reaches
  // the console.
  if (++consoleWrites == breakBeforeWrite) breakPending_ = true;
  console.append(text);
}

// Reports a break once: asking clears the mark.
bool FakePlatform::takeBreak() {
  bool pending = breakPending_;
  breakPending_ = false;
  return pending;
}

// Clears the stop as well, so a bulletin closed afterwards is no longer refused for it; close()
// itself leaves the mark set.
bool FakePlatform::takeStop() {
  bool pending = stopPending_;
  stopPending_ = false;
  return pending;
}

}  // namespace quillmar
