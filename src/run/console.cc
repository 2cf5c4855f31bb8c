#include "run/console.h"

#include <string>

#include "failure/fatal.h"

namespace quillmar {

void checkBreak(Platform& platform) {
  if (!platform.takeBreak()) return;
  platform.discardPendingKeys();
  platform.consoleWrite("^C\r\n");
  endRun(255);
}

void showPartial(Platform& platform, std::string_view text) {
  platform.consoleWrite(text);
  checkBreak(platform);
}

void showLine(Platform& platform, std::string_view text) {
  // One write, so that the line and its end appear together.
  std::string line(text);
  line += "\r\n";
  platform.consoleWrite(line);
  checkBreak(platform);
}

}  // namespace quillmar
