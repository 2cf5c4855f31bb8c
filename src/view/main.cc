// quillmar-view: shows a text with the BBS's display codes as a caller sees
// it, in the terminal, or writes it as a standalone HTML page, an .ANS file
// or plain text (see options.h for the command line).
//
// FILE "-" reads standard input, OUT "-" writes standard output. Exit codes:
// 0 done, 1 a file could not be read or written, 2 a bad command line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "view/ansi_file.h"
#include "view/options.h"
#include "view/output_file.h"
#include "view/render.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

using quillmar::view::Form;
using quillmar::view::Options;

constexpr int kExitOk = 0;
constexpr int kExitFile = 1;
constexpr int kExitUsage = 2;

int usageError(const std::string& message) {
  std::fprintf(stderr,
               "quillmar-view: %s\n"
               "Try 'quillmar-view --help' for more information.\n",
               message.c_str());
  return kExitUsage;
}

int fileError(const std::string& what, int error) {
  std::fprintf(stderr, "quillmar-view: %s: %s\n", what.c_str(),
               std::strerror(error));
  return kExitFile;
}

// Reads all of `name` ("-": standard input) into `bytes`. Returns 0 or an
// errno value; `failedStep` tells which step failed.
int readAll(const std::string& name, std::string& bytes,
            const char*& failedStep) {
  std::FILE* file = stdin;
  if (name != "-") {
    file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
      failedStep = "cannot open";
      return errno;
    }
  }
  char buffer[65536];
  int error = 0;
  for (;;) {
    errno = 0;
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    bytes.append(buffer, got);
    if (got < sizeof buffer) {
      if (std::ferror(file)) error = errno != 0 ? errno : EIO;
      break;
    }
  }
  if (file != stdin) std::fclose(file);
  if (error != 0) failedStep = "cannot read";
  return error;
}

// Writes `text` to standard output and flushes it. Returns 0 or errno.
int writeStandardOutput(std::string_view text) {
  errno = 0;
  const std::size_t put = std::fwrite(text.data(), 1, text.size(), stdout);
  if (put != text.size() || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return errno != 0 ? errno : EIO;
  }
  return 0;
}

std::string baseName(const std::string& name) {
#ifdef _WIN32
  const std::size_t slash = name.find_last_of("/\\:");
#else
  const std::size_t slash = name.find_last_of('/');
#endif
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  return base.empty() ? name : base;
}

// Today as "CCYYMMDD" in local time, or the day of SOURCE_DATE_EPOCH in
// UTC when that is set, so that a build or a test can fix the bytes.
std::string sauceDate() {
  std::time_t now = std::time(nullptr);
  std::tm day = {};
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch != nullptr && *epoch != '\0') {
    now = static_cast<std::time_t>(std::strtoll(epoch, nullptr, 10));
#ifdef _WIN32
    gmtime_s(&day, &now);
  } else {
    localtime_s(&day, &now);
#else
    gmtime_r(&now, &day);
  } else {
    localtime_r(&now, &day);
#endif
  }
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", (day.tm_year + 1900) % 10000,
                (day.tm_mon + 1) % 100, day.tm_mday % 100);
  return text;
}

// The output of `options.form` for `bytes`.
std::string render(const Options& options, const std::string& bytes) {
  const std::string title =
      options.titled ? options.title
                     : options.file == "-" ? "Bulletin" : baseName(options.file);
  switch (options.form) {
    case Form::kHtml:
      return quillmar::view::renderHtmlPage(bytes, title);
    case Form::kAns:
      return quillmar::view::renderAnsiFile(bytes, {title, options.group, sauceDate()});
    case Form::kText:
      return quillmar::view::renderPlainText(bytes);
    case Form::kTerminal:
      break;
  }
  return quillmar::view::renderAnsi(bytes);
}

#ifdef _WIN32
// Windows opens standard input and output in text mode, which would turn
// CR LF into LF and end the input at its first byte 26 (a glyph in code
// page 437): the bytes pass as they are instead. A console shows the
// terminal form's UTF-8 and colour sequences only in code page 65001 with
// its terminal sequences on; both are set for the run and put back after.
class WindowsStandardStreams {
 public:
  WindowsStandardStreams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    console_ = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!GetConsoleMode(console_, &oldMode_)) return;  // not a console
    isConsole_ = true;
    oldCodePage_ = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleMode(console_, oldMode_ | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  ~WindowsStandardStreams() {
    if (!isConsole_) return;
    std::fflush(stdout);
    SetConsoleMode(console_, oldMode_);
    SetConsoleOutputCP(oldCodePage_);
  }
  WindowsStandardStreams(const WindowsStandardStreams&) = delete;
  WindowsStandardStreams& operator=(const WindowsStandardStreams&) = delete;

 private:
  HANDLE console_ = nullptr;
  DWORD oldMode_ = 0;
  UINT oldCodePage_ = 0;
  bool isConsole_ = false;
};
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  const WindowsStandardStreams streams;
#endif
  Options options;
  if (const std::string error = quillmar::view::parseOptions(argc, argv, options);
      !error.empty()) {
    return usageError(error);
  }
  if (options.help || options.version) {
    const std::string text =
        options.help ? std::string(quillmar::view::kUsage)
                     : "quillmar-view " QUILLMAR_VERSION "\n";
    if (const int error = writeStandardOutput(text); error != 0) {
      return fileError("cannot write standard output", error);
    }
    return kExitOk;
  }

  std::string bytes;
  const char* failedStep = "";
  if (const int error = readAll(options.file, bytes, failedStep); error != 0) {
    const std::string shown =
        options.file == "-" ? "standard input" : "'" + options.file + "'";
    return fileError(std::string(failedStep) + " " + shown, error);
  }

  const std::string output = render(options, bytes);
  if (options.form == Form::kTerminal || options.out == "-") {
    if (const int error = writeStandardOutput(output); error != 0) {
      return fileError("cannot write standard output", error);
    }
    return kExitOk;
  }
  if (const int error = quillmar::view::writeOutputFile(options.out, output);
      error != 0) {
    return fileError("cannot write '" + options.out + "'", error);
  }
  return kExitOk;
}
