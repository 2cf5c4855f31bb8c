// The program that this test program's end-to-end tests start: the one its
// build names (see kProgramUnderTest in e2e_harness.h).
#include "testing/e2e_harness.h"

namespace quillmar {

const char* const kProgramUnderTest = QUILLMAR_BINARY;
#ifdef QUILLMAR_EMULATOR
const char* const kProgramEmulator = QUILLMAR_EMULATOR;
#else
const char* const kProgramEmulator = "";
#endif

}  // namespace quillmar
