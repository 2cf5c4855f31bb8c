#include "run/node_lookup.h"

#include <memory>

#include "platform/dos_name.h"
#include "platform/environment.h"
#include "platform/owned_handle.h"
#include "run/console.h"
#include "failure/fatal.h"

namespace quillmar {

CurrentDrive currentDrive(Platform& platform) {
  std::string asked = lookupEnvironment(platform, kCurrentDriveVariable);
  if (asked.size() == 1) asked += ':';
  if (asked.size() == 2 && driveLetter(asked) != 0)
    return CurrentDrive{driveLetter(asked), kCurrentDriveVariable};
  std::string install = lookupEnvironment(platform, kDesireVariable);
  std::string_view source = "DESIRE";
  if (install.empty()) {
    install = lookupEnvironment(platform, kSystemVariable);
    source = "SYSTEM";
  }
  if (char letter = driveLetter(install)) return CurrentDrive{letter, source};
  return CurrentDrive();
}

std::string locateDataDirectory(Platform& platform, std::string_view node) {
  std::string install = lookupEnvironment(platform, kDesireVariable);
  if (install.empty()) install = lookupEnvironment(platform, kSystemVariable);
  if (install.empty()) {
    showLine(platform, "*** error : no DESIRE or SYSTEM environment set.");
    endRun(1);
  }
  std::string name = joinName(joinName(install, "\\config."), node);

  Handle handle;
  checkIo(platform.openExisting(openName(name), &handle));
  // Closed on the way out when the read fails or memory runs out: the run
  // may be one of many in a longer-lived process.
  OwnedHandle config(platform, handle);
  auto block = std::make_unique<char[]>(kNodeConfigSize);
  size_t got = 0;
  int rc = platform.read(config.get(), block.get(), kNodeConfigSize, &got);
  if (rc == 0 && got < kNodeConfigSize)
    rc = platform.shortRead(config.get(), kNodeConfigSize, got);
  checkIo(rc);
  checkIo(config.close());

  size_t length = static_cast<unsigned char>(block[kDataDirectoryOffset]);
  return std::string(block.get() + kDataDirectoryOffset + 1, length);
}

}  // namespace quillmar
