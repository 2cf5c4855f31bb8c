/*
 * Gives end-to-end tests a scratch directory, small file queries and a way to run the real program
 * as a child process. A run builds the command line and environment, forks, redirects the three
 * standard streams in the child and then replaces it with the program. The parent waits for the
 * end and reads back what was captured. Standard error becomes the console text of the result, and
 * standard output is kept apart from it.
 */
#include "run/e2e_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillmar {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quillmar-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so only after this call does the pattern hold the real
  // directory name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Give back write and search rights that a test took away, then remove.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored))
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
      chmod(entry.path().c_str(), 0755);
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& relative, const std::string& content) const {
  std::filesystem::path file = at(relative);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), std::streamsize(content.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void TempDir::makeDirectory(const std::string& relative) const {
  std::filesystem::create_directories(at(relative));
}

// A file that cannot be opened gives an empty string, just as an empty one does; fileExists tells
// the two apart.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
bool fileExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool runningAsRoot() { return geteuid() == 0; }

#ifdef QUILLMAR_EMULATOR
bool runsUnderWine() { return true; }
#else
bool runsUnderWine() { return false; }
#endif

// Under Wine "/tmp/a" becomes "Z:\tmp\a", while a relative path only has its slashes turned.
std::string programPath(const std::string& path) {
  if (!runsUnderWine()) return path;
  std::string windows = path.empty() || path[0] != '/' ? path : "Z:" + path;
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

ProgramResult runProgram(const ProgramRun& run, const std::string& program) {
#ifdef QUILLMAR_BINARY
  std::string binary = program.empty() ? QUILLMAR_BINARY : program;
#else
  std::string binary = program;
#endif
  std::vector<std::string> command{binary};
  std::vector<std::string> env = run.env;
#ifdef QUILLMAR_EMULATOR
  if (run.maxOpenFiles || run.maxFileSize)
    throw std::runtime_error("process limits do not reach the program under Wine");
  command.insert(command.begin(), QUILLMAR_EMULATOR);
  env.push_back("WINEDEBUG=-all");
  // The child gets no variables but those listed in env, so the ones Wine uses to find its prefix
  // are passed on by hand.
  for (const char* name : {"WINEPREFIX", "HOME"})
    if (const char* value = std::getenv(name)) env.push_back(name + std::string("=") + value);
#endif
  command.insert(command.end(), run.args.begin(), run.args.end());

  TempDir capture;
  std::string outPath = capture.at("out"), errPath = capture.at("err");
  int pipeFds[2] = {-1, -1};
  if (run.standardOutputClosedPipe && pipe(pipeFds) != 0)
    throw std::runtime_error("pipe failed");

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int in = open("/dev/null", O_RDONLY);
    const std::string& outFile =
        run.standardOutputFile.empty() ? outPath : run.standardOutputFile;
    // Appending keeps what a given output file already holds.
    int out = run.standardOutputClosedPipe
                  ? pipeFds[1]
                  : open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Exit codes 120 to 122 mean that the child failed before the program started: at opening, at
    // chdir or at execve.
    if (in < 0 || out < 0 || err < 0) _exit(120);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // This must follow the dup2 calls. It also drops the child's copy of the pipe's read end,
    // which would otherwise keep the pipe open for reading.
    for (int fd = 3; fd < 256; ++fd) close(fd);
    if (!run.directory.empty() && chdir(run.directory.c_str()) != 0) _exit(121);
    if (run.maxFileSize) {
      struct rlimit limit = {run.maxFileSize, run.maxFileSize};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (run.maxOpenFiles) {
      struct rlimit limit = {run.maxOpenFiles, run.maxOpenFiles};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(122);
  }
  if (run.standardOutputClosedPipe) {
    close(pipeFds[0]);  // the reader is gone before the program writes
    close(pipeFds[1]);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ProgramResult result;
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // The captures must be read before the return, which deletes their directory.
  if (run.standardOutputFile.empty()) result.out = readFile(outPath);
  result.console = readFile(errPath);
  return result;
}

}  // namespace quillmar
