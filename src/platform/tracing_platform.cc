#include "platform/tracing_platform.h"

#include <cstdio>
#include <new>

#include "platform/cp437.h"
#include "platform/dos_name.h"
#include "platform/environment.h"
#include "platform/host_path.h"

namespace quillmar {
namespace {

// `text` with each byte that a terminal or the journal would not show as
// itself written as "\xNN": controls (C0, DEL and C1, which a terminal acts
// upon) and bytes outside valid UTF-8 (a name in code page 437, for one).
std::string shown(std::string_view text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t start = at;
    char32_t value = decodeUtf8(text, &at);
    bool invalid = value == 0xFFFD && at - start == 1;
    if (!invalid && value >= 0x20 && !(value >= 0x7F && value < 0xA0)) {
      out.append(text, start, at - start);
      continue;
    }
    for (size_t i = start; i < at; ++i) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[i]));
      out += escape;
    }
  }
  return out;
}

}  // namespace

bool traceRequested(Platform& host) {
  return !hostVariable(host.environment(), kTraceVariable).empty();
}

TracingPlatform::TracingPlatform(Platform& host, bool enabled)
    : host_(host), enabled_(enabled) {}

std::string TracingPlatform::describe(std::string_view name) {
  // The path is worked out again here rather than asked of the host: the
  // host does the same lookup just after, on the same directories, so the
  // two agree, and the host's interface stays free of tracing.
  std::string path;
  // Built by appending: g++ 12 at -O2 warns falsely (-Wrestrict) about the
  // insert inside `"\"" + std::string(name)`.
  std::string text = "\"";
  text += name;
  text += "\" -> ";
  if (hostPath(name, host_.environment(), &path) == 0) return text + "\"" + path + "\"";
  return text + "(" + driveVariable(name) + " not set)";
}

std::string TracingPlatform::nameOf(Handle handle) const {
  auto open = names_.find(handle);
  if (open != names_.end()) return open->second.target;
  if (handle == kStandardOutput) return "standard output";
  return "handle " + std::to_string(handle);
}

void TracingPlatform::trace(const std::string& text, int number) {
  note(text + " = " + std::to_string(number));
}

void TracingPlatform::note(const std::string& text) {
  std::string line = atLineStart_ ? "" : "\r\n";
  line += "[trace] " + text + "\r\n";
  host_.consoleWrite(line);
  atLineStart_ = true;
}

void TracingPlatform::noteCurrentDrive(std::string_view name, const CurrentDrive& drive) {
  host_.noteCurrentDrive(name, drive);
  if (!enabled_) return;
  std::string text = "\"";
  text += name;
  text += "\" ";
  if (drive.letter == 0) {
    note(text + "has no drive and no current drive is set: as it stands");
    return;
  }
  text += "is on the current drive ";
  text += drive.letter;
  text += ": of ";
  text += drive.source;
  note(text);
}

void TracingPlatform::noteUnmatchedExclusion(size_t number, std::string_view line) {
  host_.noteUnmatchedExclusion(number, line);
  if (!enabled_) return;
  std::string text = "\"";
  text += shown(line);
  text += "\" on line " + std::to_string(number) +
          " of the exclusion file matches no caller in the log";
  note(text);
}

int TracingPlatform::openExisting(std::string_view name, Handle* handle) {
  if (!enabled_) return host_.openExisting(name, handle);
  // The trace's text is made before the open: arguments are evaluated in no
  // set order, and memory that ran out for the text after the open would
  // leave the file open.
  std::string target = describe(name);
  const std::string text = "open " + target;
  return traceOpen(host_.openExisting(name, handle), handle, name, false, text, target);
}

int TracingPlatform::openReadOnly(std::string_view name, Handle* handle) {
  if (!enabled_) return host_.openReadOnly(name, handle);
  std::string target = describe(name);
  const std::string text = "open read-only " + target;
  return traceOpen(host_.openReadOnly(name, handle), handle, name, true, text, target);
}

int TracingPlatform::traceOpen(int rc, Handle* handle, std::string_view name, bool readOnly,
                               const std::string& text, const std::string& target) {
  // Memory may run out for the trace once the host has opened the file: it
  // is closed again, so that the run that ends here leaves no handle open.
  try {
    if (rc == 0) {
      names_[*handle] = OpenName{target, false};
      (readOnly ? readOnlyOpened_ : readWriteOpened_).emplace(name);
    }
    trace(text, rc);
  } catch (const std::bad_alloc&) {
    if (rc == 0) {
      names_.erase(*handle);
      host_.close(*handle);
    }
    throw;
  }
  return rc;
}

int TracingPlatform::createBulletin(std::string_view name, Handle* handle) {
  if (!enabled_) return host_.createBulletin(name, handle);
  std::string target = describe(name);
  int rc = host_.createBulletin(name, handle);
  if (rc == 0) names_[*handle] = OpenName{target, true};
  // A 5 may also mean a file that may not be written; this one the sysop
  // cannot find out by looking at the name.
  std::string boardFile = rc != 0 ? host_.boardFileAtBulletin() : std::string();
  if (!boardFile.empty()) {
    // The exclusion file is the sysop's, not the board's; a name opened
    // both ways is the board's as well.
    bool exclusion = readOnlyOpened_.count(boardFile) != 0 &&
                     readWriteOpened_.count(boardFile) == 0;
    target += exclusion ? ", the exclusion file \"" : ", the board file \"";
    target += boardFile + "\"";
  }
  trace("create " + target, rc);
  return rc;
}

int TracingPlatform::cutBulletinName(std::string_view name, std::string_view argument,
                                     size_t cutAt) {
  int rc = host_.cutBulletinName(name, argument, cutAt);
  if (!enabled_) return rc;
  unsigned char cut = cutAt < argument.size() ? static_cast<unsigned char>(argument[cutAt]) : ' ';
  std::string separator = cut == ' '    ? "a blank"
                          : cut == '\t' ? "a tab"
                                         : "byte " + std::to_string(cut);
  std::string text = "create \"";
  text += name;
  text += "\" -> cut from the argument \"";
  text += argument;
  text += "\" at " + separator;
  trace(text, rc);
  return rc;
}

int TracingPlatform::close(Handle handle) {
  int rc = host_.close(handle);
  if (!enabled_) return rc;
  // The file is closed now and a bulletin in place: a trace that cannot be
  // made for want of memory is left out rather than turn that into a
  // failure.
  try {
    trace("close " + nameOf(handle), rc);
  } catch (const std::bad_alloc&) {
  }
  names_.erase(handle);
  return rc;
}

void TracingPlatform::abandonBulletins() {
  host_.abandonBulletins();
  if (!enabled_) return;
  for (auto open = names_.begin(); open != names_.end();) {
    if (open->second.bulletin) {
      // This comes among the end steps of a run, which nothing may stop;
      // memory may have run out for good by then.
      try {
        trace("abandon " + open->second.target, 0);
      } catch (const std::bad_alloc&) {
      }
      open = names_.erase(open);
    } else {
      ++open;
    }
  }
}

// The steps on a handle are repeated for every record or block, so only
// those that fail are shown. A short count alone is not shown: a reader
// that reads ahead gets one at every end of a file. Where the caller makes
// a read failure of it, shortRead() shows it.
int TracingPlatform::read(Handle handle, char* buffer, size_t size,
                          size_t* got) {
  int rc = host_.read(handle, buffer, size, got);
  if (enabled_ && rc != 0) trace("read " + nameOf(handle), rc);
  return rc;
}

int TracingPlatform::shortRead(Handle handle, size_t expected, size_t got) {
  int rc = host_.shortRead(handle, expected, got);
  if (!enabled_) return rc;
  // The run ends with this number; a trace line that cannot be made for want
  // of memory is left out rather than end it with another.
  try {
    trace("read " + nameOf(handle) + " got " + std::to_string(got) + " of " +
              std::to_string(expected) + " bytes",
          rc);
  } catch (const std::bad_alloc&) {
  }
  return rc;
}

// Reads at offsets may come from several threads at once, and only the
// first failure in file order ends the run: the caller names that one
// through failedRead(), on the run's own thread, and nothing is shown here.
int TracingPlatform::readAt(Handle handle, int64_t offset, char* buffer, size_t size,
                            size_t* got) {
  return host_.readAt(handle, offset, buffer, size, got);
}

int TracingPlatform::failedRead(Handle handle, int number) {
  int rc = host_.failedRead(handle, number);
  if (!enabled_) return rc;
  // As with shortRead(): the run ends with the read's own number, with or
  // without its trace line.
  try {
    trace("read " + nameOf(handle), rc);
  } catch (const std::bad_alloc&) {
  }
  return rc;
}

int TracingPlatform::write(Handle handle, const char* data, size_t size,
                           size_t* wrote) {
  int rc = host_.write(handle, data, size, wrote);
  if (enabled_ && rc != 0) trace("write " + nameOf(handle), rc);
  return rc;
}

int TracingPlatform::position(Handle handle, int64_t* offset) {
  int rc = host_.position(handle, offset);
  if (enabled_ && rc != 0) trace("position " + nameOf(handle), rc);
  return rc;
}

int TracingPlatform::fileSize(Handle handle, int64_t* size) {
  int rc = host_.fileSize(handle, size);
  if (enabled_ && rc != 0) trace("size " + nameOf(handle), rc);
  return rc;
}

int TracingPlatform::isDevice(Handle handle, bool* device) {
  int rc = host_.isDevice(handle, device);
  if (enabled_ && rc != 0) trace("device test " + nameOf(handle), rc);
  return rc;
}

void TracingPlatform::consoleWrite(std::string_view text) {
  host_.consoleWrite(text);
  if (!text.empty()) atLineStart_ = text.back() == '\n';
}

}  // namespace quillmar
