#include "run/exclusion_file.h"

#include <memory>
#include <string>

#include "failure/fatal.h"
#include "platform/dos_name.h"
#include "platform/environment.h"
#include "platform/owned_handle.h"

namespace quillmar {
void readExclusionFile(Platform& platform, ExcludedNames& excluded) {
  std::string name = lookupEnvironment(platform, kExcludeFileVariable);
  if (name.empty()) return;

  Handle handle;
  checkIo(platform.openReadOnly(openName(name), &handle));
  // Closed on the way out when a read fails or memory runs out, as the node
  // configuration is.
  OwnedHandle file(platform, handle);
  std::string text;
  auto block = std::make_unique<char[]>(kExclusionReadSize);
  for (;;) {
    size_t got = 0;
    checkIo(platform.read(file.get(), block.get(), kExclusionReadSize, &got));
    if (got == 0) break;
    text.append(block.get(), got);
  }
  checkIo(file.close());
  excluded.addLines(text);
}

}  // namespace quillmar
