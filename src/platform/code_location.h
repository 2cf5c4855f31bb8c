// Where in the program's image a piece of code stands, for the failure
// location that the fatal message shows.
#ifndef QUILLMAR_PLATFORM_CODE_LOCATION_H_
#define QUILLMAR_PLATFORM_CODE_LOCATION_H_

#include <cstdint>

namespace quillmar {

// The offset of `address` from the start of the loaded program image, the
// value that `addr2line -e quillmar 0x<offset>` looks up.
uint32_t imageOffset(const void* address);

}  // namespace quillmar

#endif  // QUILLMAR_PLATFORM_CODE_LOCATION_H_
