#include "platform/large_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace quillmar {
namespace {

#if defined(__linux__)
// The "VmFlags" line of the mapping that holds `address`, from
// /proc/self/smaps; empty where there is none. A mapping's first line is
// "start-end perms ...", in which a colon comes only after the first blank;
// its fields are "Name: value".
std::string mappingFlags(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long long start = 0, end = 0;
    if (line.find(':') > line.find(' ')) {
      inside = std::sscanf(line.c_str(), "%llx-%llx", &start, &end) == 2 && start <= at &&
               at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}
#endif

TEST(LargeBlock, IsAlignedWholeLargePagesThatHoldWhatIsWritten) {
  for (size_t size : {size_t(1), kLargePage - 1, kLargePage, kLargePage + 1, 3 * kLargePage}) {
    SCOPED_TRACE(size);
    auto* block = static_cast<unsigned char*>(allocateLargeBlock(size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kLargePage, 0u);
    // The size is rounded up to whole large pages, all of them usable.
    const size_t whole = (size + kLargePage - 1) / kLargePage * kLargePage;
    for (size_t i = 0; i < whole; i += 4096) block[i] = static_cast<unsigned char>(i >> 12);
    block[whole - 1] = 0x5A;
    for (size_t i = 0; i < whole; i += 4096)
      ASSERT_EQ(block[i], static_cast<unsigned char>(i >> 12)) << i;
    EXPECT_EQ(block[whole - 1], 0x5A);
    releaseLargeBlock(block);
  }
  releaseLargeBlock(nullptr);
}

#if defined(__linux__)
TEST(LargeBlock, AsksLinuxForLargePages) {
  if (!std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled"))
    GTEST_SKIP() << "this kernel has no transparent large pages";
  void* block = allocateLargeBlock(2 * kLargePage);
  ASSERT_NE(block, nullptr);
  // "hg": the range is advised for large pages. Both ends of the block lie
  // in advised mappings.
  EXPECT_NE(mappingFlags(block).find(" hg"), std::string::npos) << mappingFlags(block);
  const char* last = static_cast<const char*>(block) + 2 * kLargePage - 1;
  EXPECT_NE(mappingFlags(last).find(" hg"), std::string::npos) << mappingFlags(last);
  releaseLargeBlock(block);
}
#endif

}  // namespace
}  // namespace quillmar
