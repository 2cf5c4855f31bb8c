// Test helpers of the viewer: reading and writing whole files and running a
// program with its standard streams connected to files.
#ifndef QUILLMAR_TESTING_TEST_PROCESS_H_
#define QUILLMAR_TESTING_TEST_PROCESS_H_

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "testing/temp_dir.h"

namespace quillmar::view::test {

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view bytes);

struct RunResult {
  bool started = false;   // false: the program could not be started
  bool timedOut = false; // killed (with its process group) at the deadline
  int exitCode = -1;     // the exit code, or 128 + signal number
  std::string out;        // what it wrote to standard output
  std::string err;        // what it wrote to standard error
};

// Runs `argv` (argv[0] a path or a name looked up in PATH) in a process
// group of its own, with `input` on standard input, and waits at most
// `timeout` before the group is killed. `scratch` holds the stream files.
RunResult runProgram(const std::vector<std::string>& argv,
                     std::string_view input,
                     const std::filesystem::path& scratch,
                     std::chrono::seconds timeout = std::chrono::seconds(30));

// The full path of `name` in PATH, or empty.
std::string findInPath(std::string_view name);

}  // namespace quillmar::view::test

#endif  // QUILLMAR_TESTING_TEST_PROCESS_H_
