#include "testing/dosbox_session.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace quillmar {

namespace {

// No window, no sound card, no MIDI and no PC speaker: the session runs
// without a display or audio device, as in CI. The keyboard layout stays
// the built-in one, so nothing is loaded from the host.
constexpr const char* kConfig =
    "[sdl]\n"
    "output=surface\n"
    "[mixer]\n"
    "nosound=true\n"
    "[midi]\n"
    "mpu401=none\n"
    "mididevice=none\n"
    "[speaker]\n"
    "pcspeaker=false\n"
    "tandy=off\n"
    "disney=false\n"
    "[dos]\n"
    "keyboardlayout=none\n";

// The drive that holds the batch file, apart from the drives under test.
constexpr char kToolsDrive = 'T';

std::string withCrLf(const std::string& text) {
  std::string dos;
  for (char c : text) {
    if (c == '\n') dos += '\r';
    dos += c;
  }
  return dos;
}

}  // namespace

std::string findDosBox() {
  const char* path = std::getenv("PATH");
  std::string directories = path ? path : "/usr/bin:/bin";
  size_t from = 0;
  while (from <= directories.size()) {
    size_t to = directories.find(':', from);
    if (to == std::string::npos) to = directories.size();
    std::string directory = directories.substr(from, to - from);
    std::string candidate = (directory.empty() ? "." : directory) + "/dosbox";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    from = to + 1;
  }
  return "";
}

DosBoxSession::DosBoxSession() { tools_.write("dosbox.conf", kConfig); }

DosBoxSession::~DosBoxSession() {
  if (running_) {
    kill(started_.pid, SIGKILL);
    finishProgram(started_, 10000);
  }
}

void DosBoxSession::mount(char letter, const std::string& hostDirectory) {
  mounts_.emplace_back(letter, hostDirectory);
}

void DosBoxSession::start(const std::string& batch) {
  if (running_) throw std::logic_error("the session is running already");
  tools_.write("RUN.BAT", withCrLf(batch));
  ProgramRun run;
  // HOME keeps the emulator's own files (if it makes any) in the session.
  run.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + tools_.path()};
  run.args = {"-conf", tools_.at("dosbox.conf")};
  auto command = [&run](const std::string& text) {
    run.args.push_back("-c");
    run.args.push_back(text);
  };
  command(std::string("mount ") + kToolsDrive + " \"" + tools_.path() + "\"");
  for (const auto& [letter, directory] : mounts_)
    command(std::string("mount ") + letter + " \"" + directory + "\"");
  command(std::string(1, kToolsDrive) + ":");
  // CALL returns to the commands given here; a batch started without it
  // would take their place, and the emulator would not exit.
  command("call RUN.BAT");
  command("exit");
  started_ = startProgram(run, findDosBox());
  running_ = true;
}

ProgramResult DosBoxSession::finish(int timeoutMs) {
  if (!running_) throw std::logic_error("no session is running");
  running_ = false;
  return finishProgram(started_, timeoutMs);
}

ProgramResult DosBoxSession::run(const std::string& batch, int timeoutMs) {
  start(batch);
  return finish(timeoutMs);
}

bool awaitFile(const std::string& path, int timeoutMs) {
  const struct timespec pause = {0, 20 * 1000 * 1000};
  for (int waited = 0; !fileExists(path); waited += 20) {
    if (waited >= timeoutMs) return false;
    nanosleep(&pause, nullptr);
  }
  return true;
}

}  // namespace quillmar
