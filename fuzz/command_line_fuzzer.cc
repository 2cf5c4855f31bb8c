// Splitting the command tail: every input is split as a byte-by-byte reading
// of the rule splits it (a run of bytes above 32 is an argument; every byte
// from 0 to 32 separates), and no byte is lost, changed or moved.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "run/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmar;
  std::string tail(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args = splitArguments(tail);

  std::vector<std::string> expected;
  bool inArgument = false;
  std::string kept;  // every argument byte, in order
  for (unsigned char c : tail) {
    if (c <= 32) {
      inArgument = false;
      continue;
    }
    if (!inArgument) expected.emplace_back();
    inArgument = true;
    expected.back() += char(c);
    kept += char(c);
  }
  check(args == expected, "the arguments");
  std::string joined;
  for (const std::string& a : args) {
    check(!a.empty(), "no empty argument");
    joined += a;
  }
  check(joined == kept, "every argument byte kept in order");
  return 0;
}
