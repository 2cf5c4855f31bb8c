// Splitting the command tail into arguments.
#ifndef QUILLMAR_RUN_COMMAND_LINE_H_
#define QUILLMAR_RUN_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace quillmar {

// Where the arguments of `tail` lie: maximal runs of bytes above 32. Every
// byte from 0 to 32 separates; quotation marks are ordinary bytes.
std::vector<TailSpan> argumentSpans(std::string_view tail);

// The arguments of `tail` as texts, case kept.
std::vector<std::string> splitArguments(std::string_view tail);

// Where the argument at `word` of `tail` was cut out of one of the host's
// own arguments (`hostArguments`, spans of the same tail): the host argument
// that holds it and goes on past a separator with more bytes above 32. The
// span of that argument and, in *cutAt, the separator's place in it; an
// empty span when the argument is whole.
TailSpan cutHostArgument(std::string_view tail, TailSpan word,
                         const std::vector<TailSpan>& hostArguments, size_t* cutAt);

}  // namespace quillmar

#endif  // QUILLMAR_RUN_COMMAND_LINE_H_
