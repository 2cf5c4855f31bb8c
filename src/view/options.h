// The command line of quillmar-view.
//
//   quillmar-view FILE
//   quillmar-view --html OUT [--title TEXT] FILE
//   quillmar-view --ans OUT [--title TEXT] [--group TEXT] FILE
//   quillmar-view --text OUT FILE
//   quillmar-view --help | --version
#ifndef QUILLMAR_VIEW_OPTIONS_H_
#define QUILLMAR_VIEW_OPTIONS_H_

#include <string>
#include <string_view>

namespace quillmar::view {

extern const std::string_view kUsage;

enum class Form { kTerminal, kHtml, kAns, kText };

struct Options {
  bool help = false;     // -h or --help came first among the information options
  bool version = false;  // --version came first
  Form form = Form::kTerminal;
  std::string out;       // the file of --html, --ans or --text; "-" standard output
  bool titled = false;
  std::string title;
  bool grouped = false;
  std::string group;
  std::string file;      // "-" standard input
};

// Reads `argv[1]` to `argv[argc - 1]` into `options`. Options come as
// "--name VALUE" or "--name=VALUE" anywhere before "--"; -h, --help and
// --version end the reading at once. Returns the empty text, or the
// message of a bad command line ("no FILE given", "--title needs --html or
// --ans", ...).
std::string parseOptions(int argc, char** argv, Options& options);

}  // namespace quillmar::view

#endif  // QUILLMAR_VIEW_OPTIONS_H_
