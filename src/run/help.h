// The two informational calls, `quillmar --help` (or `-h`) and
// `quillmar --version`:
// a short help or the version on standard output, and nothing on the
// console.
#ifndef QUILLMAR_RUN_HELP_H_
#define QUILLMAR_RUN_HELP_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace quillmar {

// The help text: the command line, the environment, where the bulletin and
// the console go, the exit codes and the failure numbers. Lines end in LF.
extern const std::string_view kHelpText;

// "quillmar " + the project's version + LF.
std::string versionText();

// When `args` is exactly {"--help"}, {"-h"} or {"--version"}, writes that text to
// standard output and returns true; every other list, including one where
// either word comes with more arguments, is left to the run and gives false.
// A failed write ends the run through the fatal I/O failure with its number,
// and a write that stores fewer bytes than given with 101.
bool showInformation(Platform& platform, const std::vector<std::string>& args);

}  // namespace quillmar

#endif  // QUILLMAR_RUN_HELP_H_
