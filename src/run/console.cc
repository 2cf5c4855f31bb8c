#include "run/console.h"

#include <cstring>
#include <string>

#include "failure/fatal.h"

namespace quillmar {

void checkBreak(Platform& platform) {
  // A stop from the host ends the run as the break does, and both marks are
  // taken, so that a break and a stop together end it once.
  bool stop = platform.takeStop();
  if (!platform.takeBreak() && !stop) return;
  platform.discardPendingKeys();
  platform.consoleWrite("^C\r\n");
  endRun(255);
}

void showPartial(Platform& platform, std::string_view text) {
  platform.consoleWrite(text);
  checkBreak(platform);
}

void showLine(Platform& platform, std::string_view text) {
  // One write, so that the line and its end appear together; the lines
  // of a run fit on the stack.
  char shortLine[256];
  if (text.size() + 2 <= sizeof shortLine) {
    std::memcpy(shortLine, text.data(), text.size());
    std::memcpy(shortLine + text.size(), "\r\n", 2);
    platform.consoleWrite(std::string_view(shortLine, text.size() + 2));
  } else {
    std::string line(text);
    line += "\r\n";
    platform.consoleWrite(line);
  }
  checkBreak(platform);
}

}  // namespace quillmar
