// Running DOS commands in a real DOS emulator for end-to-end tests: DOSBox,
// headless (SDL's dummy video and audio drivers, no sound devices), with
// host directories mounted as its drives and a batch file run from a drive
// of its own. A session is a separate process, so a test can act on the
// host while it runs.
#ifndef QUILLMAR_TESTING_DOSBOX_SESSION_H_
#define QUILLMAR_TESTING_DOSBOX_SESSION_H_

#include <string>
#include <utility>
#include <vector>

#include "testing/e2e_harness.h"

namespace quillmar {

// The `dosbox` program found in PATH, or "" when it is not installed.
std::string findDosBox();

class DosBoxSession {
 public:
  // REQUIRES: findDosBox() is not empty.
  DosBoxSession();
  // Kills a session that is still running.
  ~DosBoxSession();
  DosBoxSession(const DosBoxSession&) = delete;
  DosBoxSession& operator=(const DosBoxSession&) = delete;

  // Mounts `hostDirectory` as drive `letter` (A-Y) when the session starts.
  void mount(char letter, const std::string& hostDirectory);
  // Starts the emulator running `batch` (lines ended by "\n", written with
  // CR LF) as a batch file; the emulator exits when the batch ends. Labels
  // and goto may be used: they work only inside a batch file.
  void start(const std::string& batch);
  // Waits for the session's end, killing it after `timeoutMs`; the result
  // holds the emulator's exit code (or SIGKILL) and its log lines.
  ProgramResult finish(int timeoutMs = 60000);
  // start() and finish().
  ProgramResult run(const std::string& batch, int timeoutMs = 60000);

 private:
  TempDir tools_;  // the emulator's configuration, home and the batch file
  std::vector<std::pair<char, std::string>> mounts_;
  StartedProgram started_;
  bool running_ = false;
};

// Waits until `path` exists, for at most `timeoutMs`; returns whether it
// does. A session signals the host by making a file.
bool awaitFile(const std::string& path, int timeoutMs = 60000);

}  // namespace quillmar

#endif  // QUILLMAR_TESTING_DOSBOX_SESSION_H_
