/*
 * Reads the command line in one pass from left to right and stops at the first mistake, which it
 * returns as a message. An argument is taken as FILE, as the "--" mark, as a request for help or
 * the version, or as an option with a value. Two lambdas inside the loop match an option's name
 * and fetch its value, stepping the loop's index when the value is the next argument. Rules
 * between options, such as --title without a form, wait until the loop is done, so --title may
 * come before --html.
 */
#include "view/options.h"

namespace quillmar::view {

const std::string_view kUsage =
    "usage: quillmar-view FILE\n"
    "       quillmar-view --html OUT [--title TEXT] FILE\n"
    "       quillmar-view --ans OUT [--title TEXT] [--group TEXT] FILE\n"
    "       quillmar-view --text OUT FILE\n"
    "\n"
    "Shows FILE, a text with the BBS's display codes (@CLS@, @Xbf) and code\n"
    "page 437 bytes such as a quillmar bulletin, as a caller sees it.\n"
    "\n"
    "  (no option)     write it to the terminal with ANSI colours, in UTF-8\n"
    "  --html OUT      write it as a standalone HTML page to the file OUT\n"
    "  --ans OUT       write it as an .ANS file (code page 437, ANSI colours,\n"
    "                  CR LF, a SAUCE record) for boards that show ANSI\n"
    "  --text OUT      write its characters only, in UTF-8, lines ended by LF\n"
    "  --title TEXT    the title of the page or the .ANS file (default: the\n"
    "                  name of FILE)\n"
    "  --group TEXT    the group of the .ANS file (default: none)\n"
    "  -h, --help      show this help\n"
    "  --version       show the version\n"
    "\n"
    "FILE - reads standard input; OUT - writes standard output. A file OUT is\n"
    "replaced only when the new one is complete.\n";

namespace {

struct FormOption {
  std::string_view name;
  Form form;
};
constexpr FormOption kForms[] = {
    {"--html", Form::kHtml}, {"--ans", Form::kAns}, {"--text", Form::kText}};

}  // namespace

std::string parseOptions(int argc, char** argv, Options& options) {
  bool formGiven = false;
  bool haveFile = false;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // The '=' is part of the match, so "--text=a" is --text but "--textual" falls through to the
    // unknown options.
    auto isOption = [&](std::string_view option) {
      return argument == option ||
             (argument.size() > option.size() &&
              argument.starts_with(option) && argument[option.size()] == '=');
    };
    // The value of an option given as "--name=VALUE" or "--name VALUE".
    auto optionValue = [&](std::string_view option, std::string& value,
                           bool& seen) -> std::string {
      // The three forms share one flag, formGiven, so this catches "--html a --html b".
      if (seen) return std::string(option) + " given twice";
      seen = true;
      // A longer argument that matched must have '=' at option.size(): in "--title=Hi" the name
      // takes 7 characters and the value starts at 8.
      if (argument.size() > option.size()) {
        value = argument.substr(option.size() + 1);
      } else if (i + 1 < argc) {
        // The next argument is taken whatever it looks like, so "--title --html" sets the title
        // "--html".
        value = argv[++i];
      } else {
        return std::string(option) + " needs a value";
      }
      return "";
    };
    // A lone "-" has size 1 and so counts as FILE, as every argument does after "--".
    if (optionsEnd || argument.size() <= 1 || argument[0] != '-') {
      if (haveFile) return "more than one FILE given";
      haveFile = true;
      options.file = argument;
      continue;
    }
    if (argument == "--") {
      optionsEnd = true;
      continue;
    }
    if (argument == "-h" || argument == "--help") {
      options.help = true;
      return "";
    }
    if (argument == "--version") {
      options.version = true;
      return "";
    }
    const FormOption* form = nullptr;
    for (const FormOption& candidate : kForms) {
      if (isOption(candidate.name)) form = &candidate;
    }
    std::string error;
    if (form != nullptr) {
      // options.form still holds the earlier form, because it is set only once the value has been
      // read.
      if (formGiven && options.form != form->form) {
        return "only one of --html, --ans and --text";
      }
      error = optionValue(form->name, options.out, formGiven);
      if (error.empty() && options.out.empty()) {
        return std::string(form->name) + " needs a file name";
      }
      options.form = form->form;
    } else if (isOption("--title")) {
      error = optionValue("--title", options.title, options.titled);
    } else if (isOption("--group")) {
      error = optionValue("--group", options.group, options.grouped);
    } else {
      return "unknown option '" + argument + "'";
    }
    if (!error.empty()) return error;
  }
  if (!haveFile) return "no FILE given";
  if (options.titled && options.form != Form::kHtml && options.form != Form::kAns) {
    return "--title needs --html or --ans";
  }
  if (options.grouped && options.form != Form::kAns) return "--group needs --ans";
  return "";
}

}  // namespace quillmar::view
