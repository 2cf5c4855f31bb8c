#include "run/help.h"

#include "failure/fatal.h"

namespace quillmar {

const std::string_view kHelpText =
    "Usage: quillmar <node> [outfile]\n"
    "       quillmar -h | --help | --version\n"
    "\n"
    "Writes the bulletin of the ten callers with the most time online of a DOS\n"
    "bulletin board, from its last-callers log, in the board's display codes.\n"
    "\n"
    "  node        node number: the configuration is config.<node> in the\n"
    "              installation directory; it names the directory of Lastcall.Dat\n"
    "  outfile     the bulletin file, created or replaced; without it the\n"
    "              bulletin goes to standard output. An outfile argument with\n"
    "              a blank in it is refused with 3: split at the blank, it\n"
    "              would name another file\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Arguments are split at blanks and control bytes; quotes are ordinary\n"
    "characters. Any other first argument is a node, and a third is ignored.\n"
    "-h, --help and --version count only as the one and only argument; they\n"
    "show their text on standard output and nothing on the console.\n"
    "\n"
    "Environment:\n"
    "  DESIRE            the installation directory: a DOS name (C:\\BBS) or a\n"
    "                    host path (/srv/bbs)\n"
    "  SYSTEM            used when DESIRE is absent or empty\n"
    "  QUILLMAR_DRIVE_X  the host directory that stands for drive X: (X upper\n"
    "                    case); a name without a drive is a host path\n"
    "  QUILLMAR_CURRENT_DRIVE  the drive letter of a data directory from the\n"
    "                    root with no drive (\\BBS\\DATA); without it the drive\n"
    "                    of DESIRE or SYSTEM, when that names one\n"
    "  QUILLMAR_EXCLUDE_FILE  a file of caller names, one a line, that take\n"
    "                    no row of the bulletin (the total still counts them);\n"
    "                    code page 437 as in the log, or UTF-8\n"
    "  QUILLMAR_TRACE    when not empty, the console traces the file steps\n"
    "\n"
    "The banner and progress lines are console text on standard error.\n"
    "Standard output carries only the bulletin (without outfile) and, when a\n"
    "run fails, the line \"Runtime error NNN at SSSS:OOOO.\", where NNN is the\n"
    "failure number and SSSS:OOOO the offset of the failed check in the\n"
    "program (addr2line finds its source line in the program's debug data:\n"
    "see quillmar(1)).\n"
    "\n"
    "Exit codes:\n"
    "  0    the bulletin has been written and closed (or the help, the version)\n"
    "  1    no argument (usage line), or neither DESIRE nor SYSTEM is set\n"
    "  255  stopped: Ctrl-C, SIGTERM or SIGHUP (on Windows Ctrl-C, Ctrl-Break,\n"
    "       the console's close, a logoff or a shutdown)\n"
    "  other  the failure number of the step that failed (5 also when the\n"
    "       run's user may not write the configuration or the log: both are\n"
    "       opened for reading and writing; root may):\n"
    "    2 file not found           3 path not found, or an outfile cut\n"
    "                                 at a blank\n"
    "    4 no free file handle      5 access denied\n"
    "    6 invalid handle           8 not enough memory\n"
    "   12 invalid access          32 sharing violation\n"
    "   33 lock violation          80 file exists\n"
    "  100 a read ended before the record or block was complete\n"
    "  101 a write stored fewer bytes than given (disk full)\n"
    "  152 drive not ready        156 seek error\n"
    "  157 invalid media type     160 write fault (a closed pipe)\n"
    "  162 general failure        203 out of memory\n"
    "  217 internal error: a fault of the program, not of the board\n"
    "\n"
    "See quillmar(1) for the whole reference.\n";

std::string versionText() {
  return "quillmar " QUILLMAR_VERSION "\n";
}

bool showInformation(Platform& platform, const std::vector<std::string>& args) {
  if (args.size() != 1) return false;
  std::string text;
  // -h as well: no board names a node "-h", and it is what a user tries
  // first.
  if (args[0] == "--help" || args[0] == "-h") {
    text = kHelpText;
  } else if (args[0] == "--version") {
    text = versionText();
  } else {
    return false;
  }
  size_t wrote = 0;
  int rc = platform.write(kStandardOutput, text.data(), text.size(), &wrote);
  // Nothing waits for the rest of a short write: the text stays cut, as a
  // bulletin would on a full disk.
  if (rc == 0 && wrote < text.size()) rc = 101;
  checkIo(rc);
  return true;
}

}  // namespace quillmar
