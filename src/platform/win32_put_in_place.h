// Putting a finished new file in the place of an old one on Windows, shared
// by the bulletin and by the viewer's output files. Needs nothing else of
// the platform layer.
#ifndef QUILLMAR_PLATFORM_WIN32_PUT_IN_PLACE_H_
#define QUILLMAR_PLATFORM_WIN32_PUT_IN_PLACE_H_

#include <string>

namespace quillmar {

// Gives `temporary`'s file the name `target`. With `replacing`, the old file
// there keeps its security, attributes and streams for the new content
// (ReplaceFile); a name that is free, or was freed meanwhile, takes the file
// by a write-through move. Returns 0 or the Windows error code.
unsigned long putInPlace(const std::string& temporary, const std::string& target,
                         bool replacing);

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_WIN32_PUT_IN_PLACE_H_
