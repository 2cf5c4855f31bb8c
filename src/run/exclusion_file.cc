#include "run/exclusion_file.h"

#include <memory>
#include <string>

#include "failure/fatal.h"
#include "platform/dos_name.h"
#include "run/node_lookup.h"

namespace quillmar {
void readExclusionFile(Platform& platform, ExcludedNames& excluded) {
  std::string name = lookupEnvironment(platform, "QUILLMAR_EXCLUDE_FILE");
  if (name.empty()) return;

  Handle handle;
  checkIo(platform.openReadOnly(openName(name), &handle));
  // A failed read ends the run with the file open, as it leaves the node
  // configuration: the fatal path cleans up nothing, and the host closes
  // every handle when the process ends.
  std::string text;
  auto block = std::make_unique<char[]>(kExclusionReadSize);
  for (;;) {
    size_t got = 0;
    checkIo(platform.read(handle, block.get(), kExclusionReadSize, &got));
    if (got == 0) break;
    text.append(block.get(), got);
  }
  checkIo(platform.close(handle));
  excluded.addLines(text);
}

}  // namespace quillmar
