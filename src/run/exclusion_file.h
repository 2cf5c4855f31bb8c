// The sysop's list of caller names to leave out of the bulletin: the file
// that QUILLMAR_EXCLUDE_FILE names, one name a line.
#ifndef QUILLMAR_RUN_EXCLUSION_FILE_H_
#define QUILLMAR_RUN_EXCLUSION_FILE_H_

#include "bulletin/excluded_names.h"
#include "platform/platform.h"

namespace quillmar {

// The block in which the file is read.
constexpr size_t kExclusionReadSize = 4096;

// Adds to `excluded` the names of the file that QUILLMAR_EXCLUDE_FILE names,
// a DOS name or a host path like the installation directory (its first 255
// bytes; an open uses the first 79 up to a zero byte). Nothing is opened
// when the variable is absent or empty. The file is opened for reading only
// and read to its end, block by block, so a short block is no failure, then
// closed. Every failed step ends the run through the fatal I/O failure with
// its number.
void readExclusionFile(Platform& platform, ExcludedNames& excluded);

}  // namespace quillmar

#endif  // QUILLMAR_RUN_EXCLUSION_FILE_H_
