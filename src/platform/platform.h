// The services the system asks of its host: file steps that return a
// failure number, the environment, the command tail, the console and the
// break key. Nothing outside src/platform calls the operating system; the
// run is handed one Platform at the top of main (the real host) or of a test
// (the in-memory double).
//
// Every file step returns 0 on success or a failure number:
//   2 file not found, 3 path not found, 4 no free handle, 5 access denied,
//   100 read shorter than the step needs (see shortRead()),
//   101 write stored fewer bytes than given (disk full),
//   150..162 device failures, 255 a stop of the process (see takeStop()),
//   other numbers as the host maps them.
#ifndef QUILLMAR_PLATFORM_PLATFORM_H_
#define QUILLMAR_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_name.h"

namespace quillmar {

using Handle = int;
constexpr Handle kStandardOutput = 1;

// Where a piece of the command tail lies in it: bytes [start, end).
struct TailSpan {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const TailSpan&) const = default;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The argument text that follows the program's name, as one text.
  virtual std::string commandTail() = 0;
  // Where each argument that the host itself handed over lies in
  // commandTail(), in order. The run splits the tail at every blank, which
  // may cut one of them (a POSIX argument that holds a blank, a quoted
  // Windows argument). Empty when the host hands over one text, as DOS did.
  virtual std::vector<TailSpan> hostArguments() { return {}; }
  // The entries "NAME=value" of the process environment in stored order.
  virtual std::vector<std::string> environment() = 0;

  // Opens an existing file for reading and writing. `name` is a DOS name as
  // the system formed it (already cut to what an open uses).
  virtual int openExisting(std::string_view name, Handle* handle) = 0;
  // Opens an existing file for reading only: a file of the sysop's own that
  // the board does not write, so a read-only one opens too. A directory
  // fails with 5, as with openExisting().
  virtual int openReadOnly(std::string_view name, Handle* handle) = 0;
  // Reads up to `size` bytes at the current position; `*got` receives the
  // count that arrived (0 at the end of the file, which is no failure).
  virtual int read(Handle handle, char* buffer, size_t size, size_t* got) = 0;
  // The failure number for a read that brought only `got` of the `expected`
  // bytes that a step needs (a short configuration file, a log that ends
  // inside a record): 100. Only the caller knows what it needs, so it asks
  // for the number when it ends the run for it; a host may note the read
  // (the trace shows it).
  virtual int shortRead(Handle handle, size_t expected, size_t got) {
    (void)handle, (void)expected, (void)got;
    return 100;
  }
  // Reads up to `size` bytes starting at byte `offset` of the file, as
  // read() does; the current position is not used and may move. Several
  // threads may read one handle at once this way.
  virtual int readAt(Handle handle, int64_t offset, char* buffer, size_t size,
                     size_t* got) = 0;
  // The failure number for a readAt() that failed with `number`, asked for
  // by the caller when it ends the run for it: `number`. Reads at offsets
  // may fail on several threads at once, and the run ends with the first
  // in file order only, so a host notes that one here (the trace shows it)
  // rather than each read as it fails.
  virtual int failedRead(Handle handle, int number) {
    (void)handle;
    return number;
  }
  // Notes that the board's name `name`, which starts at the root with no
  // drive, is opened on the current drive `drive` (no letter: as it
  // stands). Nothing by default; the trace shows it.
  virtual void noteCurrentDrive(std::string_view name, const CurrentDrive& drive) {
    (void)name, (void)drive;
  }
  // Notes that line `number` (from 1) of the exclusion file, whose text is
  // `line`, leaves out no caller of the log. Nothing by default; the trace
  // shows it.
  virtual void noteUnmatchedExclusion(size_t number, std::string_view line) {
    (void)number, (void)line;
  }
  // The current read position and the current size, in bytes.
  virtual int position(Handle handle, int64_t* offset) = 0;
  virtual int fileSize(Handle handle, int64_t* size) = 0;

  // Creates the bulletin `name` (a DOS name), or empties an existing one.
  // Where the host can, the new text replaces the old file only when close()
  // succeeds, so a failed run leaves the old bulletin as it was. A name that
  // leads to a file opened by openExisting, under whatever name (a link,
  // another spelling), fails with 5 and changes nothing: the bulletin never
  // takes the place of the board's own files.
  virtual int createBulletin(std::string_view name, Handle* handle) = 0;
  // The failure number for a bulletin name `name` that the split of the
  // command tail cut out of the host's argument `argument` (a path with a
  // blank) at its byte `cutAt`: 3, what DOS says of a name it cannot take.
  // Nothing is created under the cut name, which would be another file. A
  // host may note it (the trace shows it).
  virtual int cutBulletinName(std::string_view name, std::string_view argument,
                              size_t cutAt) {
    (void)name, (void)argument, (void)cutAt;
    return 3;
  }
  // The DOS name, as it was opened, of the file that the last
  // createBulletin refused to write over; "" when it refused none.
  virtual std::string boardFileAtBulletin() = 0;
  // Writes `size` bytes; `*wrote` receives the count stored. A short count
  // with result 0 is the caller's to judge (a full disk, or a device).
  virtual int write(Handle handle, const char* data, size_t size,
                    size_t* wrote) = 0;
  // Whether the handle is a character device (terminal, printer, null).
  virtual int isDevice(Handle handle, bool* device) = 0;
  // Closes the handle; a bulletin's new text takes the old one's place here.
  virtual int close(Handle handle) = 0;
  // Throws away every bulletin created and not yet closed, so that a run
  // that ends early leaves no trace of it.
  virtual void abandonBulletins() = 0;

  // Writes the failure message line to standard output, unbuffered. Nothing
  // can be done about a failure here, so none is reported.
  virtual void reportFailure(std::string_view line) = 0;

  // Console text: shown at once, never through standard output.
  virtual void consoleWrite(std::string_view text) = 0;
  // True when the break key was pressed since the last call; clears the mark.
  virtual bool takeBreak() = 0;
  // True when the host asked the process to stop since the last call (POSIX:
  // SIGTERM or SIGHUP; Windows: the console's close, logoff or shutdown
  // event); clears the mark. The run acts on it where it acts on a break;
  // besides, a new bulletin does not take the old one's place while a stop
  // is marked: its close() fails with 255 and leaves the mark for the run.
  virtual bool takeStop() = 0;
  // Drops keystrokes waiting to be read.
  virtual void discardPendingKeys() = 0;

  // The number of processors this process may run on, at least 1.
  virtual unsigned processorCount() = 0;

  // Break-key and other process handlers, installed at start and restored
  // at the end of every run.
  virtual void installHandlers() = 0;
  virtual void restoreHandlers() = 0;
};

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_PLATFORM_H_
