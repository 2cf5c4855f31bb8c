#ifdef _WIN32
#include "platform/win32_platform.h"
#else
#include "platform/posix_platform.h"
#endif
#include "platform/large_block.h"
#include "platform/tracing_platform.h"
#include "run/run.h"

int main(int argc, char** argv) {
  quillmar::keepFreedMemoryOut();
#ifdef _WIN32
  // Windows hands over the raw command line, which the host reads itself.
  (void)argc;
  (void)argv;
  quillmar::Win32Platform host;
#else
  quillmar::PosixPlatform host(argc, argv);
#endif
  quillmar::TracingPlatform platform(host, quillmar::traceRequested(host));
  return quillmar::runQuillmar(platform);
}
