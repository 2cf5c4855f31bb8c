// Splitting the command tail into arguments.
#ifndef QUILLMAR_RUN_COMMAND_LINE_H_
#define QUILLMAR_RUN_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace quillmar {

// The arguments of `tail`: maximal runs of bytes above 32. Every byte from 0
// to 32 separates; quotation marks are ordinary bytes; case is kept.
std::vector<std::string> splitArguments(std::string_view tail);

}  // namespace quillmar

#endif  // QUILLMAR_RUN_COMMAND_LINE_H_
