#include "platform/code_location.h"

#include <cstdint>

#if defined(_WIN32)
extern "C" char __ImageBase;
static const char* imageStart() { return &__ImageBase; }
#else
// Provided by the linker: the first byte of the program's loaded image. For a
// position-independent executable its link-time address is 0, so the offset
// from it is the address addr2line expects.
extern "C" char __executable_start;
static const char* imageStart() { return &__executable_start; }
#endif

namespace quillmar {

uint32_t imageOffset(const void* address) {
  auto offset = reinterpret_cast<uintptr_t>(address) -
                reinterpret_cast<uintptr_t>(imageStart());
  return static_cast<uint32_t>(offset);
}

}  // namespace quillmar
