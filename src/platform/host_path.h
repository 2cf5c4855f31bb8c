// Turns a DOS name, as the system forms it, into a path of the host. The
// BBS runs in a DOS emulator that mounts host directories as drives and
// keeps its files on the host disk in whatever case it wrote them; this is
// the mapping that lets the names it speaks find those files.
#ifndef QUILLMAR_PLATFORM_HOST_PATH_H_
#define QUILLMAR_PLATFORM_HOST_PATH_H_

#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

// The host path for `dosName`, in *path:
// - Backslash and slash both separate components; a run of them counts as
//   one. A separator at the end is kept, so the name still names a
//   directory.
// - "X:" at the start (any letter, either case) stands for the host
//   directory named by the variable QUILLMAR_DRIVE_X (X upper case) of
//   `environment` (the entries of Platform::environment()), taken as it
//   stands; "X:\dir" and "X:dir" both name dir in it.
// - Otherwise a name that starts with a separator is absolute on the host
//   and any other name is relative to the current directory.
// - Letter case: a component that does not exist with its exact spelling
//   takes the spelling of the entry of its directory that equals it when
//   the letters a-z are not told from A-Z; among several such entries the
//   first in byte order. A component that matches nothing keeps its
//   spelling, and so does every component after it, so that the host's own
//   open or create reports what is missing (2 or 3) and a new file is
//   created as spelled.
// Returns 0, or 3 (path not found) when the name's drive has no variable or
// an empty one; *path is then empty.
int hostPath(std::string_view dosName, const std::vector<std::string>& environment,
             std::string* path);

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_HOST_PATH_H_
