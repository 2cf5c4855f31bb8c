// The one path by which a failure ends a run. A failed step hands its number
// to fatalIoFailure(), which never returns: it unwinds to the run sequence,
// which carries out the end steps, writes the message line
//   "Runtime error NNN at SSSS:OOOO." CR LF
// to standard output and returns the number as the exit code. It lies below
// the run, the statistics and the bulletin, which all stand on it.
#ifndef QUILLMAR_FAILURE_FATAL_H_
#define QUILLMAR_FAILURE_FATAL_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillmar {

// How a run ends early. Thrown by fatalIoFailure() and endRun(), caught only
// by the run sequence.
struct RunEnd {
  int code;           // the exit code
  bool fatal;         // whether the message line is written
  uint32_t location;  // the check site, for the message line
};

// Ends the run through the fatal I/O failure with `number` (1 to 255). The
// failure location is the code that called it; no two calls are merged into
// one (for GCC see src/failure/CMakeLists.txt), so it names the caller's own
// line.
#if defined(__clang__)
[[noreturn, clang::nomerge]] void fatalIoFailure(int number);
#else
[[noreturn]] void fatalIoFailure(int number);
#endif

// The test that follows every file step: a number other than 0 ends the run
// here. Always inlined, so that the location names the step's own check.
[[gnu::always_inline]] inline void checkIo(int number) {
  if (number != 0) fatalIoFailure(number);
}

// Ends the run without a message line: an expected stop (1) or a break (255).
[[noreturn]] void endRun(int code);

// "Runtime error " + three digits + " at " + SSSS:OOOO + "." + CR LF, made
// without the heap: it is written after memory may have run out for good.
struct FailureLine {
  char text[40];
  size_t size;
  operator std::string_view() const { return std::string_view(text, size); }
};
FailureLine failureLine(int number, uint32_t location);

}  // namespace quillmar

#endif  // QUILLMAR_FAILURE_FATAL_H_
