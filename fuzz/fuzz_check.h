// What the fuzz targets share: a failed expectation ends the process
// loudly, so that the fuzzer keeps the input and the corpus replay fails.
#ifndef QUILLMAR_FUZZ_FUZZ_CHECK_H_
#define QUILLMAR_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillmar {

inline void check(bool ok, const char* what, const std::string& detail = "") {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

}  // namespace quillmar

#endif  // QUILLMAR_FUZZ_FUZZ_CHECK_H_
