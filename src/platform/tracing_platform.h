// A host wrapped so that the console shows what each file step did: the DOS
// name, the host path hostPath() turns it into, and the failure number (0
// for success). It is how a sysop finds out why a run on a real board ends
// with 002 or 003. Each trace is a console line of its own:
//
//   [trace] open "C:\BBS\config.1" -> "/srv/bbs/BBS/CONFIG.1" = 0
//   [trace] create "D:\TOP.BBS" -> (QUILLMAR_DRIVE_D not set) = 3
//   [trace] read "C:\BBS\DATA\\Lastcall.Dat" -> "/srv/bbs/BBS/DATA/LASTCALL.DAT" = 162
//
// Open, create and close are always shown, and so is a bulletin that is
// abandoned. A create refused because the name leads to a file the run
// reads names that file too: the exclusion file (the one file that a run
// opens read-only) as the exclusion file, any other as the board file:
//
//   [trace] create "C:\BBS\DATA\LASTCALL.DAT" -> "/srv/bbs/BBS/DATA/LASTCALL.DAT", the board file "C:\BBS\DATA\\Lastcall.Dat" = 5
//   [trace] create "C:\BBS\NOTOP.TXT" -> "/srv/bbs/BBS/NOTOP.TXT", the exclusion file "C:\BBS\NOTOP.TXT" = 5
//
// The steps on a handle that a run repeats for every record or block
// (read, position, size, write, the device test) are shown only when they
// fail, named after the file the handle was opened as ("standard
// output" for handle 1). A count shorter than asked is no failure of the
// host's and is not shown, unless the run ends for it (shortRead(), 100):
//
//   [trace] read "C:\BBS\config.1" -> "/srv/bbs/BBS/CONFIG.1" got 9999 of 10000 bytes = 100
//
// A name of the board's own (the data directory of config.<node>) that
// starts at the root with no drive is on the current drive, and the trace
// says which and why, before the open:
//
//   [trace] "\BBS\DATA\\Lastcall.Dat" is on the current drive C: of QUILLMAR_CURRENT_DRIVE
//   [trace] "\BBS\DATA\\Lastcall.Dat" has no drive and no current drive is set: as it stands
//
// A bulletin name that the split of the command tail cut out of one of the
// host's arguments is refused, and the trace says where it was cut:
//
//   [trace] create "/srv/My" -> cut from the argument "/srv/My BBS/top.bbs" at a blank = 3
//
// Each line of the exclusion file that leaves out no caller of the log is
// shown with its number, as the sysop wrote it, but for a control
// character or a byte outside valid UTF-8, which shows as "\xNN":
//
//   [trace] "Sysop " on line 3 of the exclusion file matches no caller in the log
//
// A trace that comes while a progress line is open starts on the next line,
// and the progress text goes on after it.
#ifndef QUILLMAR_PLATFORM_TRACING_PLATFORM_H_
#define QUILLMAR_PLATFORM_TRACING_PLATFORM_H_

#include <map>
#include <set>
#include <string>

#include "platform/platform.h"

namespace quillmar {

// Whether the environment of `host` asks for the trace: QUILLMAR_TRACE is
// set to a non-empty value.
bool traceRequested(Platform& host);

class TracingPlatform : public Platform {
 public:
  // Passes every call on to `host`, which must outlive this; traces only
  // when `enabled`, so that without the trace the run sees `host` as it is.
  TracingPlatform(Platform& host, bool enabled);

  std::string commandTail() override { return host_.commandTail(); }
  std::vector<TailSpan> hostArguments() override { return host_.hostArguments(); }
  std::vector<std::string> environment() override { return host_.environment(); }
  int openExisting(std::string_view name, Handle* handle) override;
  int openReadOnly(std::string_view name, Handle* handle) override;
  int read(Handle handle, char* buffer, size_t size, size_t* got) override;
  int shortRead(Handle handle, size_t expected, size_t got) override;
  int readAt(Handle handle, int64_t offset, char* buffer, size_t size,
             size_t* got) override;
  int failedRead(Handle handle, int number) override;
  int position(Handle handle, int64_t* offset) override;
  int fileSize(Handle handle, int64_t* size) override;
  int createBulletin(std::string_view name, Handle* handle) override;
  int cutBulletinName(std::string_view name, std::string_view argument,
                      size_t cutAt) override;
  void noteCurrentDrive(std::string_view name, const CurrentDrive& drive) override;
  void noteUnmatchedExclusion(size_t number, std::string_view line) override;
  int write(Handle handle, const char* data, size_t size, size_t* wrote) override;
  int isDevice(Handle handle, bool* device) override;
  int close(Handle handle) override;
  void abandonBulletins() override;
  std::string boardFileAtBulletin() override { return host_.boardFileAtBulletin(); }
  void reportFailure(std::string_view line) override { host_.reportFailure(line); }
  void consoleWrite(std::string_view text) override;
  bool takeBreak() override { return host_.takeBreak(); }
  bool takeStop() override { return host_.takeStop(); }
  void discardPendingKeys() override { host_.discardPendingKeys(); }
  unsigned processorCount() override { return host_.processorCount(); }
  void installHandlers() override { host_.installHandlers(); }
  void restoreHandlers() override { host_.restoreHandlers(); }

 private:
  struct OpenName {
    std::string target;  // the DOS name and where it led, as traced
    bool bulletin = false;
  };

  // The DOS name and host path of `name`, as one trace shows them.
  std::string describe(std::string_view name);
  // What the trace calls `handle`.
  std::string nameOf(Handle handle) const;
  // Shows "[trace] " + text + " = " + number as a line of its own.
  void trace(const std::string& text, int number);
  // Shows "[trace] " + text as a line of its own.
  void note(const std::string& text);
  // Records and traces an open of the DOS name `name` (read-only when
  // `readOnly`) that the host answered with `rc`; returns `rc`. A handle
  // opened is closed again if the trace runs out of memory.
  int traceOpen(int rc, Handle* handle, std::string_view name, bool readOnly,
                const std::string& text, const std::string& target);

  Platform& host_;
  bool enabled_;
  bool atLineStart_ = true;
  std::map<Handle, OpenName> names_;
  // The DOS names opened, read-only and for reading and writing.
  std::set<std::string, std::less<>> readOnlyOpened_;
  std::set<std::string, std::less<>> readWriteOpened_;
};

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_TRACING_PLATFORM_H_
