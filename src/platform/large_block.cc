#include "platform/large_block.h"

#include <new>

#if !defined(_WIN32)
#include <sys/mman.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quillmar {

void* allocateLargeBlock(size_t size) noexcept {
  if (size > ~size_t(0) - kLargePage) return nullptr;
  size_t rounded = (size + kLargePage - 1) / kLargePage * kLargePage;
  if (rounded == 0) rounded = kLargePage;
  // Through operator new, so that a run out of memory meets this request
  // where it meets every other one.
  void* block = ::operator new(rounded, std::align_val_t(kLargePage), std::nothrow);
#if defined(MADV_HUGEPAGE)
  // Linux backs an advised range with large pages on its first touch, 2 MB
  // at a time, when its transparent large pages are in "madvise" (or
  // "always") mode. The advice is only a wish: where the kernel refuses it,
  // the block still works with small pages, so its result is not looked at.
  if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
#endif
  // Elsewhere (Windows) large pages need a privilege the account rarely has;
  // the block is a plain aligned one.
  return block;
}

void releaseLargeBlock(void* block) noexcept {
  ::operator delete(block, std::align_val_t(kLargePage));
}

void keepFreedMemoryOut() noexcept {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void readyHeapsForThreads() noexcept {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 16);
  mallopt(M_TOP_PAD, 8 << 20);
#endif
}

}  // namespace quillmar
