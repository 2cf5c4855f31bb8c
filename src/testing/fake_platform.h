// An in-memory host for tests: files held as texts, the console and standard
// output collected as bytes, and a fault plan that makes any chosen call of
// any file step fail with any number. Reads at offsets may come from several
// threads at once; a fault planned by file offset hits whichever read covers
// it, so that it stays the same fault however the reads are spread.
#ifndef QUILLMAR_TESTING_FAKE_PLATFORM_H_
#define QUILLMAR_TESTING_FAKE_PLATFORM_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quillmar {

// kOpen counts the calls of both opens, openExisting() and openReadOnly().
enum class Step { kOpen, kRead, kPosition, kSize, kCreate, kWrite, kIsDevice, kClose };
constexpr int kStepCount = 8;

class FakePlatform : public Platform {
 public:
  struct File {
    std::string content;
    bool device = false;    // a character device: writes are kept, reads give nothing
    bool readOnly = false;  // opening it for writing fails with 5 (openReadOnly works)
  };

  // What the host hands over: the tail, and where the host's own arguments
  // lie in it (none: one text, as DOS handed over).
  std::string tail;
  std::vector<TailSpan> arguments;
  std::vector<std::string> env;
  std::map<std::string, File> files;  // by the DOS name an open receives
  // Other DOS names that reach a file of `files`, as another spelling or a
  // link would: name -> the name in `files`.
  std::map<std::string, std::string> sameFile;
  bool standardOutputIsDevice = false;
  // Bytes a bulletin file may hold in all; a write beyond stores fewer.
  size_t diskSpace = SIZE_MAX;
  // The break key is pressed just before this console write (1-based); 0 never.
  int breakBeforeWrite = 0;
  // What processorCount() reports.
  unsigned processors = 1;

  // What the run did.
  std::string console;
  std::string standardOutput;
  std::vector<std::string> opened;  // names given to either open, in order
  std::vector<std::string> created; // names given to createBulletin, in order
  int consoleWrites = 0;
  int handlersInstalled = 0;
  int handlersRestored = 0;

  // Hands over `args` as a POSIX host does: the tail is the arguments
  // joined by single blanks, and each is one of the host's arguments.
  void handOver(const std::vector<std::string>& args);
  // Makes the `nth` call (1-based) of `step` fail with `number`.
  void failAt(Step step, int nth, int number);
  // Makes every read at an offset that covers byte `offset` of the file
  // opened as `name` fail with `number`; of several such faults in one read,
  // the one at the lowest offset.
  void failReadAt(const std::string& name, int64_t offset, int number);
  // How often `step` has been called.
  int calls(Step step) const { return calls_[static_cast<int>(step)]; }
  // Marks a break as pending now.
  void pressBreak() { breakPending_ = true; }
  // Marks a stop of the process as pending now, as SIGTERM would.
  void askStop() { stopPending_ = true; }
  // Number of handles open now, standard output not counted.
  size_t openHandles() const { return handles_.size(); }

  std::string commandTail() override { return tail; }
  std::vector<TailSpan> hostArguments() override { return arguments; }
  std::vector<std::string> environment() override { return env; }
  int openExisting(std::string_view name, Handle* handle) override;
  int openReadOnly(std::string_view name, Handle* handle) override;
  int read(Handle handle, char* buffer, size_t size, size_t* got) override;
  int readAt(Handle handle, int64_t offset, char* buffer, size_t size,
             size_t* got) override;
  int position(Handle handle, int64_t* offset) override;
  int fileSize(Handle handle, int64_t* size) override;
  int createBulletin(std::string_view name, Handle* handle) override;
  int write(Handle handle, const char* data, size_t size, size_t* wrote) override;
  int isDevice(Handle handle, bool* device) override;
  int close(Handle handle) override;
  void abandonBulletins() override;
  std::string boardFileAtBulletin() override { return refusedAs_; }
  void reportFailure(std::string_view line) override;
  void consoleWrite(std::string_view text) override;
  bool takeBreak() override;
  bool takeStop() override;
  void discardPendingKeys() override {}
  unsigned processorCount() override { return processors; }
  void installHandlers() override { ++handlersInstalled; }
  void restoreHandlers() override { ++handlersRestored; }

 private:
  struct OpenFile {
    std::string name;
    int64_t position = 0;
    bool bulletin = false;
    std::string pending;  // a bulletin's text until it is closed
  };
  // Counts the call and returns the planned failure number, or 0.
  int enter(Step step);
  // The name in `files` that `name` reaches.
  std::string fileOf(std::string_view name) const;

  int calls_[kStepCount] = {};
  std::map<std::pair<int, int>, int> faults_;  // (step, nth) -> number
  std::map<std::pair<std::string, int64_t>, int> offsetFaults_;  // (file, byte) -> number
  std::mutex lock_;  // for reads at offsets from several threads
  std::map<Handle, OpenFile> handles_;
  Handle nextHandle_ = 5;
  bool breakPending_ = false;
  bool stopPending_ = false;
  size_t diskUsed_ = 0;
  std::map<std::string, std::string> read_;  // file -> the name it was opened as
  std::string refusedAs_;
};

}  // namespace quillmar

#endif  // QUILLMAR_TESTING_FAKE_PLATFORM_H_
