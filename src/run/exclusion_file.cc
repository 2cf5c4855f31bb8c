#include "run/exclusion_file.h"

#include <memory>
#include <string>

#include "failure/fatal.h"
#include "platform/dos_name.h"
#include "run/node_lookup.h"

namespace quillmar {
namespace {

// Closes the file when a read ends the run, so that a run inside a
// longer-lived process (the tests) leaves no handle behind. The run is
// failing already: the close's own number changes nothing.
struct OpenFile {
  Platform& platform;
  Handle handle;
  bool open = true;
  ~OpenFile() {
    if (open) platform.close(handle);
  }
};

}  // namespace

void readExclusionFile(Platform& platform, ExcludedNames& excluded) {
  std::string name = lookupEnvironment(platform, "QUILLMAR_EXCLUDE_FILE");
  if (name.empty()) return;

  Handle handle;
  checkIo(platform.openReadOnly(openName(name), &handle));
  OpenFile file{platform, handle};
  std::string text;
  auto block = std::make_unique<char[]>(kExclusionReadSize);
  for (;;) {
    size_t got = 0;
    checkIo(platform.read(handle, block.get(), kExclusionReadSize, &got));
    if (got == 0) break;
    text.append(block.get(), got);
  }
  file.open = false;
  checkIo(platform.close(handle));
  excluded.addLines(text);
}

}  // namespace quillmar
