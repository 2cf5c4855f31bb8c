// Finding the board: the environment, the node argument and the node
// configuration block, through a whole run on the in-memory host. The input
// is three parts split at the first two zero bytes: the environment entries
// (one per line), the command tail, and the configuration file (its first
// byte sets the file's size around 10000; the rest is laid in from offset
// 174, so the length byte and the directory text are the fuzzer's). The run
// must open exactly the files the lookup rules name, and end as they say.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "run/command_line.h"
#include "run/run.h"
#include "testing/fake_platform.h"
#include "testing/test_board.h"

namespace quillmar {
namespace {

// The value of the first entry that starts with `prefix`, at most 255 bytes.
std::string lookup(const std::vector<std::string>& env, const std::string& prefix) {
  for (const std::string& entry : env)
    if (entry.compare(0, prefix.size(), prefix) == 0) return entry.substr(prefix.size(), 255);
  return std::string();
}

// A name joined from its pieces and cut as an open uses it.
std::string opened(const std::string& joined) {
  std::string name = joined.substr(0, 255);
  name = name.substr(0, name.find('\0'));
  return name.substr(0, 79);
}

std::vector<std::string> splitAt(const std::string& text, char separator, size_t parts) {
  std::vector<std::string> out;
  size_t start = 0;
  while (out.size() + 1 < parts) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) break;
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  out.push_back(text.substr(start));
  return out;
}

}  // namespace
}  // namespace quillmar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmar;
  std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts = splitAt(input, '\0', 3);
  parts.resize(3);
  std::vector<std::string> env = parts[0].empty() ? std::vector<std::string>()
                                                  : splitAt(parts[0], '\n', SIZE_MAX);
  const std::string& tail = parts[1];
  std::string config;
  if (!parts[2].empty()) {
    config.assign(size_t(10000 + int(static_cast<unsigned char>(parts[2][0])) - 128), 'x');
    std::string laid = parts[2].substr(1, config.size() - 174);
    config.replace(174, laid.size(), laid);
  }

  std::string install = lookup(env, "DESIRE=");
  if (install.empty()) install = lookup(env, "SYSTEM=");
  std::vector<std::string> args = splitArguments(tail);
  std::string configName = args.empty() ? "" : opened(install + "\\config." + args[0]);

  FakePlatform board;
  board.tail = tail;
  board.env = env;
  if (!parts[2].empty()) board.files[configName].content = config;
  std::string logName;
  bool wholeLog = true;
  if (config.size() >= 10000) {
    std::string directory = config.substr(175, static_cast<unsigned char>(config[174]));
    logName = opened(directory + "\\Lastcall.Dat");
    // From the root with no drive: on the current drive, that of
    // QUILLMAR_CURRENT_DRIVE or else of the installation directory.
    if (!logName.empty() && (logName[0] == '\\' || logName[0] == '/')) {
      auto letterOf = [](const std::string& text) -> char {
        if (text.size() < 2 || text[1] != ':' || !std::isalpha(static_cast<unsigned char>(text[0])))
          return 0;
        return char(std::toupper(static_cast<unsigned char>(text[0])));
      };
      std::string asked = lookup(env, "QUILLMAR_CURRENT_DRIVE=");
      char letter = asked.size() == 1 ? letterOf(asked + ":") : asked.size() == 2 ? letterOf(asked) : 0;
      if (letter == 0) letter = letterOf(install);
      if (letter != 0) logName = std::string{letter, ':'} + logName;
    }
    // An empty log, unless the log's name is the configuration file's.
    wholeLog = board.files[logName].content.size() % 170 == 0;
  }
  // The sysop's exclusion file, opened after the configuration and before
  // the log; on this board only the configuration and the log exist.
  std::string exclusion = lookup(env, "QUILLMAR_EXCLUDE_FILE=");
  if (!exclusion.empty()) exclusion = opened(exclusion);
  bool exclusionFound = !exclusion.empty() && (exclusion == configName ||
                                               (!logName.empty() && exclusion == logName));
  int code = runQuillmar(board);

  std::string banner = bannerText();
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "--version")) {
    check(code == 0 && board.console.empty() && board.opened.empty(),
          "-h, --help and --version alone show their text and nothing else");
    return 0;
  }
  if (args.empty()) {
    check(code == 1 && board.opened.empty(), "no argument: the usage line");
    return 0;
  }
  if (install.empty()) {
    check(code == 1, "no installation directory: exit code 1", std::to_string(code));
    check(board.console == banner + "*** error : no DESIRE or SYSTEM environment set.\r\n",
          "the missing-environment line", board.console);
    check(board.opened.empty(), "no file opened");
    return 0;
  }
  if (parts[2].empty()) {
    check(code == 2, "a missing configuration file fails with 2", std::to_string(code));
    check(board.opened == std::vector<std::string>{configName}, "the configuration name",
          configName);
    return 0;
  }
  if (config.size() < 10000) {
    check(code == 100, "a short configuration file fails with 100", std::to_string(code));
    check(board.opened == std::vector<std::string>{configName}, "the configuration name");
    check(board.console == banner, "no progress line", board.console);
    return 0;
  }
  if (!exclusion.empty() && !exclusionFound) {
    check(code == 2, "a missing exclusion file fails with 2", std::to_string(code));
    check(board.opened == std::vector<std::string>{configName, exclusion},
          "the configuration and exclusion names");
    return 0;
  }
  std::vector<std::string> names{configName, logName};
  if (!exclusion.empty()) names.insert(names.begin() + 1, exclusion);
  check(board.opened == names, "the configuration and log names", configName + " / " + logName);
  // A bulletin under the name of a file the run reads is refused with 5.
  std::string outfile = args.size() > 1 ? args[1].substr(0, 79) : std::string();
  bool boardFile = !outfile.empty() && (outfile == configName || outfile == logName ||
                                        outfile == exclusion);
  check(code == (!wholeLog ? 100 : boardFile ? 5 : 0), "the run ends as its log says",
        std::to_string(code));
  if (code != 0) return 0;
  if (args.size() == 1) {
    check(board.standardOutput.compare(0, 9, "@CLS@@X07") == 0,
          "the bulletin on standard output", board.standardOutput);
  } else {
    check(board.created == std::vector<std::string>{args[1].substr(0, 79)},
          "the bulletin under the second argument's name");
  }
  return 0;
}
