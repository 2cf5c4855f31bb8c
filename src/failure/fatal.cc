#include "failure/fatal.h"

#include <cstdio>

#include "platform/code_location.h"

namespace quillmar {

[[gnu::noinline]] void fatalIoFailure(int number) {
  // The return address points just behind the call in the checking code;
  // one byte back keeps it inside that call, so that the location names the
  // check's own line even when the call is the last of its function.
  auto site = static_cast<const char*>(__builtin_return_address(0)) - 1;
  throw RunEnd{number, true, imageOffset(site)};
}

void endRun(int code) { throw RunEnd{code, false, 0}; }

FailureLine failureLine(int number, uint32_t location) {
  FailureLine line;
  int n = std::snprintf(line.text, sizeof line.text, "Runtime error %03d at %04X:%04X.\r\n",
                        number & 0xFF, unsigned(location >> 16),
                        unsigned(location & 0xFFFF));
  line.size = size_t(n);
  return line;
}

}  // namespace quillmar
