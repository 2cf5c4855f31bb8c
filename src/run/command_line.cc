/*
 * Cuts a command tail into half-open byte spans, from which the text split copies its arguments
 * and the host check measures where a word was severed.
 */
#include "run/command_line.h"

namespace quillmar {
namespace {

// Without the cast, bytes from 0x80 up would be negative where char is signed, and would separate.
bool separates(char c) { return static_cast<unsigned char>(c) <= 32; }

}  // namespace

std::vector<TailSpan> argumentSpans(std::string_view tail) {
  std::vector<TailSpan> spans;
  size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && separates(tail[i])) ++i;
    size_t start = i;
    while (i < tail.size() && !separates(tail[i])) ++i;
    if (i > start) spans.push_back(TailSpan{start, i});
  }
  return spans;
}

std::vector<std::string> splitArguments(std::string_view tail) {
  std::vector<std::string> args;
  for (TailSpan span : argumentSpans(tail))
    args.emplace_back(tail.substr(span.start, span.end - span.start));
  return args;
}

TailSpan cutHostArgument(std::string_view tail, TailSpan word,
                         const std::vector<TailSpan>& hostArguments, size_t* cutAt) {
  for (TailSpan host : hostArguments) {
    if (word.start < host.start || word.start >= host.end) continue;
    // Separators alone at the end of the host's argument cut nothing off.
    for (size_t i = word.end; i < host.end && i < tail.size(); ++i) {
      // In "1 x y", x at [2, 3) in host span [2, 5) meets y at 4: cut 3 - 2 = 1.
      if (!separates(tail[i])) {
        *cutAt = word.end - host.start;
        return host;
      }
    }
    // The word's start settles which host argument counts; *cutAt stays untouched here.
    break;
  }
  return TailSpan{};
}

}  // namespace quillmar
