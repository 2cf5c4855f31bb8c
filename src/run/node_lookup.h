// Finding the BBS: the installation directory from the environment, then
// the data directory from the node's configuration file.
#ifndef QUILLMAR_RUN_NODE_LOOKUP_H_
#define QUILLMAR_RUN_NODE_LOOKUP_H_

#include <string>
#include <string_view>

#include "platform/dos_name.h"
#include "platform/platform.h"

namespace quillmar {

// The node configuration file is at least this long; only this much is read.
constexpr size_t kNodeConfigSize = 10000;
// Where the data directory's length byte stands in it; its bytes follow.
constexpr size_t kDataDirectoryOffset = 174;

// The data directory for `node`: DESIRE (or SYSTEM) joined with "\config."
// and the node, that file's first 10000 bytes read, the text at offset 174
// returned. Does not return on failure: ends the run with the missing-
// environment line and exit code 1, or through the fatal I/O failure.
std::string locateDataDirectory(Platform& platform, std::string_view node);

// The current drive of the board's own names: the letter of
// QUILLMAR_CURRENT_DRIVE when it holds one (alone, or with ":"), else the
// drive of the installation directory (DESIRE, or SYSTEM when DESIRE is
// empty) when that is a DOS name with a drive, else none. Letters are
// upper-cased.
CurrentDrive currentDrive(Platform& platform);

}  // namespace quillmar

#endif  // QUILLMAR_RUN_NODE_LOOKUP_H_
