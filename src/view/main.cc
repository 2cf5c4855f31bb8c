// quillmar-view: shows a text with the BBS's display codes as a caller sees
// it, in the terminal or as a standalone HTML page.
//
//   quillmar-view FILE
//   quillmar-view --html OUT [--title TEXT] FILE
//
// FILE "-" reads standard input, OUT "-" writes standard output. Exit codes:
// 0 done, 1 a file could not be read or written, 2 a bad command line.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "view/render.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

constexpr std::string_view kUsage =
    "usage: quillmar-view FILE\n"
    "       quillmar-view --html OUT [--title TEXT] FILE\n"
    "\n"
    "Shows FILE, a text with the BBS's display codes (@CLS@, @Xbf) and code\n"
    "page 437 bytes such as a quillmar bulletin, as a caller sees it.\n"
    "\n"
    "  (no option)     write it to the terminal with ANSI colours, in UTF-8\n"
    "  --html OUT      write it as a standalone HTML page to the file OUT\n"
    "  --title TEXT    the page's title (default: the name of FILE)\n"
    "  -h, --help      show this help\n"
    "\n"
    "FILE - reads standard input; OUT - writes standard output.\n";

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

// Writes `text` to `file` and flushes it. Returns 0 or an errno value.
int writeAll(std::FILE* file, std::string_view text) {
  errno = 0;
  const std::size_t put = std::fwrite(text.data(), 1, text.size(), file);
  if (put != text.size() || std::fflush(file) != 0 || std::ferror(file)) {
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
  bool html = false;
  std::string htmlOut;
  bool titled = false;
  std::string title;
  bool haveFile = false;
  std::string fileName;
  bool optionsEnd = false;

  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // The value of an option given as "--name=VALUE" or "--name VALUE".
    auto optionValue = [&](std::string_view option, std::string& value,
                           bool& seen) -> int {
      if (seen) return usageError(std::string(option) + " given twice");
      seen = true;
      if (argument.size() > option.size()) {
        value = argument.substr(option.size() + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return usageError(std::string(option) + " needs a value");
      }
      return kExitOk;
    };
    auto isOption = [&](std::string_view option) {
      return argument == option ||
             (argument.size() > option.size() &&
              argument.starts_with(option) && argument[option.size()] == '=');
    };
    if (!optionsEnd && argument.size() > 1 && argument[0] == '-') {
      if (argument == "--") {
        optionsEnd = true;
      } else if (argument == "-h" || argument == "--help") {
        std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
        return kExitOk;
      } else if (isOption("--html")) {
        if (const int rc = optionValue("--html", htmlOut, html); rc != 0) {
          return rc;
        }
        if (htmlOut.empty()) return usageError("--html needs a file name");
      } else if (isOption("--title")) {
        if (const int rc = optionValue("--title", title, titled); rc != 0) {
          return rc;
        }
      } else {
        return usageError("unknown option '" + argument + "'");
      }
      continue;
    }
    if (haveFile) return usageError("more than one FILE given");
    haveFile = true;
    fileName = argument;
  }
  if (!haveFile) return usageError("no FILE given");
  if (titled && !html) return usageError("--title needs --html");

  std::string bytes;
  const char* failedStep = "";
  if (const int error = readAll(fileName, bytes, failedStep); error != 0) {
    const std::string shown =
        fileName == "-" ? "standard input" : "'" + fileName + "'";
    return fileError(std::string(failedStep) + " " + shown, error);
  }

  if (!html) {
    if (const int error = writeAll(stdout, quillmar::view::renderAnsi(bytes));
        error != 0) {
      return fileError("cannot write standard output", error);
    }
    return kExitOk;
  }

  if (!titled) title = fileName == "-" ? "Bulletin" : baseName(fileName);
  const std::string page = quillmar::view::renderHtmlPage(bytes, title);
  if (htmlOut == "-") {
    if (const int error = writeAll(stdout, page); error != 0) {
      return fileError("cannot write standard output", error);
    }
    return kExitOk;
  }
  std::FILE* out = std::fopen(htmlOut.c_str(), "wb");
  if (out == nullptr) {
    return fileError("cannot write '" + htmlOut + "'", errno);
  }
  int error = writeAll(out, page);
  if (std::fclose(out) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error != 0) {
    std::remove(htmlOut.c_str());
    return fileError("cannot write '" + htmlOut + "'", error);
  }
  return kExitOk;
}
