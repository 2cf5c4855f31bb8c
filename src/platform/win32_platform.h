// The real host on Windows: files through CreateFile and its companions, the
// console on standard error, the break key as Ctrl-C and Ctrl-Break through
// the console's control handler.
#ifndef QUILLMAR_PLATFORM_WIN32_PLATFORM_H_
#define QUILLMAR_PLATFORM_WIN32_PLATFORM_H_

#include <map>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/bulletin_files.h"

namespace quillmar {

// Windows handles are pointers; this header keeps <windows.h> to itself.
using NativeHandle = void*;

// The text after the program's name in the raw command line `commandLine`,
// as the Windows shell writes it: a first token that opens with a quote runs
// to the closing quote, any other to the first blank or tab. What follows is
// handed over as it stands, quotes included.
std::string commandTailOf(std::string_view commandLine);

// Where the arguments that the C runtime makes of the command tail `tail`
// lie in it: an argument runs from a byte that is no blank or tab to the
// next blank or tab outside quotes. A quote opens or closes quotes unless
// an odd number of backslashes stands before it.
std::vector<TailSpan> argumentSpansOf(std::string_view tail);

// What the console's control handler does with `event`: Ctrl-C and
// Ctrl-Break mark a break (takeBreak()), the console's close, a logoff and
// a shutdown mark a stop (takeStop()). Returns false for any other event,
// which it leaves to the next handler.
bool markControlEvent(unsigned long event);

class Win32Platform : public Platform {
 public:
  Win32Platform() = default;
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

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
  // Opens the file of DOS name `name` with `access` rights, for the run to
  // read. Every open of a board file comes here, so that the bulletin is
  // never written over one of them.
  int openBoardFile(std::string_view name, unsigned long access, Handle* handle);
  struct OpenFile {
    NativeHandle native = nullptr;
    // A board file is opened for overlapped reads, which Windows lets
    // several threads make at once on one handle; it keeps no position for
    // such a handle, so read() keeps its own here.
    bool overlapped = false;
    int64_t position = 0;
  };

  // The Windows handle behind `handle`, or null when there is none.
  NativeHandle native(Handle handle) const;
  // Numbers `file` with the lowest free handle above the standard ones.
  Handle adopt(NativeHandle file, bool overlapped);

  std::map<Handle, OpenFile> files_;
  BulletinFiles bulletins_;  // the bulletins, and the files the run reads
  unsigned oldErrorMode_ = 0;
  bool installed_ = false;
};

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_WIN32_PLATFORM_H_
