// The real host on POSIX systems: files through the C library's system
// calls, the console on standard error, the break key as SIGINT.
#ifndef QUILLMAR_PLATFORM_POSIX_PLATFORM_H_
#define QUILLMAR_PLATFORM_POSIX_PLATFORM_H_

#include <signal.h>

#include <map>

#include "platform/platform.h"
#include "platform/bulletin_files.h"

namespace quillmar {

class PosixPlatform : public Platform {
 public:
  PosixPlatform(int argc, char** argv);

  std::string commandTail() override;
  std::vector<TailSpan> hostArguments() override;
  std::vector<std::string> environment() override;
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
  std::string boardFileAtBulletin() override;
  void reportFailure(std::string_view line) override;
  void consoleWrite(std::string_view text) override;
  bool takeBreak() override;
  bool takeStop() override;
  void discardPendingKeys() override;
  unsigned processorCount() override;
  void installHandlers() override;
  void restoreHandlers() override;

 private:
  // Opens the file of DOS name `name` with `flags`, for the run to read.
  // Every open of a board file comes here, so that the bulletin is never
  // written over one of them.
  int openBoardFile(std::string_view name, int flags, Handle* handle);

  int argc_;
  char** argv_;
  struct sigaction oldInt_ = {};
  struct sigaction oldStop_[2] = {};  // SIGTERM, SIGHUP
  struct sigaction oldPipe_ = {};
  struct sigaction oldFileSize_ = {};
  bool installed_ = false;
  BulletinFiles bulletins_;  // the bulletins, and the files the run reads
};

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_POSIX_PLATFORM_H_
