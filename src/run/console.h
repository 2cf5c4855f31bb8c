// The two console writes of the run, each followed by the look for a
// pending user break.
#ifndef QUILLMAR_RUN_CONSOLE_H_
#define QUILLMAR_RUN_CONSOLE_H_

#include <string_view>

#include "platform/platform.h"

namespace quillmar {

// Shows `text`; the cursor stays behind it.
void showPartial(Platform& platform, std::string_view text);
// Shows `text` and a line end (CR LF).
void showLine(Platform& platform, std::string_view text);

// Acts on a pending break or stop of the process: drops waiting keys, shows
// "^C" and a line end and ends the run with 255. Returns when neither is
// pending.
void checkBreak(Platform& platform);

}  // namespace quillmar

#endif  // QUILLMAR_RUN_CONSOLE_H_
