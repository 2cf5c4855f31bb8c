// What the fuzz targets share: a failed expectation ends the process
// loudly, so that the fuzzer keeps the input and the corpus replay fails.
#ifndef QUILLMAR_FUZZ_FUZZ_CHECK_H_
#define QUILLMAR_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quillmar {

// The detail is a view, so that what a check shows (the console, a whole
// bulletin) is not copied on every input that passes.
inline void check(bool ok, const char* what, std::string_view detail = "") {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n%.*s\n", what, int(detail.size()), detail.data());
  std::abort();
}

}  // namespace quillmar

#endif  // QUILLMAR_FUZZ_FUZZ_CHECK_H_
