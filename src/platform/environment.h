// The environment: every variable the programs read, and the two ways a
// value is read, both through Platform::environment(), so that the
// in-memory host of the tests can set any of them.
//
//   DESIRE, SYSTEM          the installation directory (run/node_lookup)
//   QUILLMAR_CURRENT_DRIVE  the current drive of the board's own names
//                           (run/node_lookup)
//   QUILLMAR_DRIVE_A .. _Z  the host directory of a DOS drive (host_path)
//   QUILLMAR_EXCLUDE_FILE   the caller names left out (bulletin/excluded_names)
//   QUILLMAR_THREADS        the thread count (run/thread_count)
//   QUILLMAR_TRACE          the trace of the file steps (tracing_platform)
//
// quillmar-view reads only SOURCE_DATE_EPOCH, with getenv: it has no
// platform object.
#ifndef QUILLMAR_PLATFORM_ENVIRONMENT_H_
#define QUILLMAR_PLATFORM_ENVIRONMENT_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace quillmar {

// The names as lookupEnvironment() is given them; the board's own two in
// the spelling the DOS system used, upper-cased by the lookup.
constexpr std::string_view kDesireVariable = "Desire";
constexpr std::string_view kSystemVariable = "System";
constexpr std::string_view kCurrentDriveVariable = "QUILLMAR_CURRENT_DRIVE";
constexpr std::string_view kExcludeFileVariable = "QUILLMAR_EXCLUDE_FILE";
constexpr std::string_view kThreadsVariable = "QUILLMAR_THREADS";
constexpr std::string_view kTraceVariable = "QUILLMAR_TRACE";
// Followed by the drive letter in upper case: QUILLMAR_DRIVE_C.
constexpr std::string_view kDriveVariablePrefix = "QUILLMAR_DRIVE_";

// The value of the variable `name` as the DOS system looked it up: its
// first 31 bytes, a to z upper-cased, at most 255 bytes of value; empty
// when absent. Entries must carry the name in upper case; the first entry
// that begins with NAME= wins.
std::string lookupEnvironment(Platform& platform, std::string_view name);

// The whole value of the variable `name` of `entries` (the entries of
// Platform::environment()), as the host's own lookup gives it: a host path
// is not cut. Empty when absent. Names are matched as they stand, and on
// Windows, where a variable has one name in any case, also in another case.
std::string hostVariable(const std::vector<std::string>& entries, std::string_view name);

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_ENVIRONMENT_H_
