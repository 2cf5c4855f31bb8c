// Running the built program in a temporary board for end-to-end tests: its
// environment, arguments and limits set, its exit code and the exact bytes
// of its standard output and standard error (the console) captured.
#ifndef QUILLMAR_TESTING_E2E_HARNESS_H_
#define QUILLMAR_TESTING_E2E_HARNESS_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace quillmar {

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
bool runningAsRoot();

// The program that runProgram() starts by default, and the emulator that
// starts it (empty for none). The harness is shared by test programs that
// test different builds of the program, so each of them defines these in
// program_under_test.cc, built with its own QUILLMAR_BINARY and
// QUILLMAR_EMULATOR.
extern const char* const kProgramUnderTest;
extern const char* const kProgramEmulator;

// Whether the program under test is the Windows one, started through Wine
// (kProgramEmulator is not empty). It then names files in Windows form, and
// the process limits of ProgramRun cannot be put on it alone: Wine needs
// files and handles of its own.
bool runsUnderWine();
// `path`, a path of this host, as the program under test names it: as it
// stands, or in Windows form under Wine, which maps drive Z: to the root
// (/srv/bbs is Z:\srv\bbs).
std::string programPath(const std::string& path);

struct ProgramRun {
  std::vector<std::string> args;  // after the program's name
  std::vector<std::string> env;   // the whole environment
  std::string directory;          // the working directory; empty: unchanged
  rlim_t maxOpenFiles = 0;        // 0: unchanged
  rlim_t maxFileSize = 0;         // 0: unchanged
  std::string standardOutputFile; // standard output into this file (appended)
  bool standardOutputClosedPipe = false;  // a pipe whose reader is gone
  bool standardOutputPipe = false;  // a pipe read to its end (runProgram only)
  // Traced from its start, for holdAtSystemCall() (startProgram only).
  bool traced = false;
};

struct ProgramResult {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;
  std::string out;      // standard output, unless sent to a file
  std::string console;  // standard error
};

// Runs `program` (kProgramUnderTest when empty) as `run` says and waits. Under
// Wine the environment also passes on WINEPREFIX and HOME, and WINEDEBUG
// keeps Wine's own messages out of the captured console.
ProgramResult runProgram(const ProgramRun& run, const std::string& program = "");

// A program started by startProgram() and not yet waited for. Its console
// comes through a pipe, so that a test can act on what it shows.
struct StartedProgram {
  pid_t pid = -1;
  int console = -1;          // the read end of its standard error
  std::string consoleSoFar;  // what has come through it
  std::shared_ptr<TempDir> capture;  // holds its standard output
  bool outputToFile = false;         // run.standardOutputFile was given
  bool traced = false;               // run.traced, and not yet let go
  int endStatus = -1;                // its wait status, once waited for
};

// Starts `program` as runProgram() would, without waiting.
StartedProgram startProgram(const ProgramRun& run, const std::string& program = "");
// Reads the console until it holds `text` or ends, for at most `timeoutMs`;
// returns whether `text` came.
bool awaitConsole(StartedProgram& started, const std::string& text, int timeoutMs);
// Lets a program started with run.traced run on until its main thread is
// about to make one of the system calls `numbers`, and holds it there,
// stopped before the call. Returns false when the program ended first, or
// ran on for `timeoutMs` (it is killed then); either way it is no longer
// traced.
bool holdAtSystemCall(StartedProgram& started, const std::vector<long>& numbers,
                      int timeoutMs);
// Lets a program held by holdAtSystemCall() go on, no longer traced: it
// makes the call it was held at.
void releaseProgram(StartedProgram& started);
// Reads the rest of the console and waits for the program's end. A program
// still running after `timeoutMs` is killed (and the result shows SIGKILL).
ProgramResult finishProgram(StartedProgram& started, int timeoutMs = 60000);

}  // namespace quillmar

#endif  // QUILLMAR_TESTING_E2E_HARNESS_H_
