// The mapping of the host's errno values onto the DOS failure numbers.
#ifndef QUILLMAR_PLATFORM_POSIX_ERRORS_H_
#define QUILLMAR_PLATFORM_POSIX_ERRORS_H_

#include <string>

namespace quillmar {

// The failure number for `err`, raised by a step on `path` (the host path of
// an open or create; empty for steps on a handle). ENOENT is 2 when the
// file's directory exists and 3 when it does not.
int dosNumber(int err, const std::string& path = std::string());

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_POSIX_ERRORS_H_
