// Putting a finished new file in the place of an old one on Windows, for
// the bulletin and for the viewer's output files alike. Needs nothing else
// of the platform layer.
#ifndef QUILLMAR_PLATFORM_WIN32_PUT_IN_PLACE_H_
#define QUILLMAR_PLATFORM_WIN32_PUT_IN_PLACE_H_

#include <string>

#include "platform/win32_host_calls.h"

namespace quillmar {

// Gives `temporary`'s file, closed, the name `target`. With `replacing`, the
// old file there keeps its security, attributes and streams for the new
// content (ReplaceFile); a name that is free, or was freed meanwhile, takes
// the file by a write-through move. Returns 0 or the Windows error code.
unsigned long putInPlace(const HostCalls& calls, const std::string& temporary,
                         const std::string& target, bool replacing);

// `path` as a full path, or as it stands when Windows cannot tell.
std::string fullPath(const std::string& path);

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_WIN32_PUT_IN_PLACE_H_
