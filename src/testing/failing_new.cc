#include "testing/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace quillmar {
namespace {

// The run may allocate on several threads at once: the count is shared,
// and which thread makes the k-th allocation may change from run to run,
// but not how many the run makes between two console writes.
std::atomic<bool> armed{false};
std::atomic<bool> persistent{false};
std::atomic<long> failAt{0};
std::atomic<long> counted{0};
std::atomic<std::size_t> failFromSize{0};
// Nesting depth of UncountedAllocations on this thread: the host's own
// allocations on one thread never hide the run's on another.
thread_local int uncounted = 0;

// Counts one allocation of `size` bytes and says whether it fails.
bool nextFails(std::size_t size) {
  if (!armed || uncounted > 0) return false;
  if (failFromSize > 0 && size >= failFromSize) return true;
  long n = ++counted;
  return failAt > 0 && (n == failAt || (persistent && n > failAt));
}

void* allocate(std::size_t size) {
  if (nextFails(size)) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

// The aligned forms count and fail as the others do. Windows' C library
// has no aligned_alloc, and its aligned blocks have a free of their own.
void* allocateAligned(std::size_t size, std::align_val_t alignment) {
  if (nextFails(size)) return nullptr;
  std::size_t align = static_cast<std::size_t>(alignment);
#if defined(_WIN32)
  return _aligned_malloc(size == 0 ? 1 : size, align);
#else
  // aligned_alloc asks for a size that is a multiple of the alignment.
  std::size_t rounded = (size + align - 1) / align * align;
  return std::aligned_alloc(align, rounded == 0 ? align : rounded);
#endif
}

void releaseAligned(void* p) {
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

}  // namespace

void armAllocationFailure(long nth, bool persist) {
  failFromSize = 0;
  failAt = nth;
  persistent = persist;
  counted = 0;
  armed = true;
}

void armLargeAllocationFailure(std::size_t bytes) {
  armAllocationFailure(0, false);
  failFromSize = bytes;
}

void disarmAllocationFailure() {
  armed = false;
  failFromSize = 0;
}

long countedAllocations() { return counted; }

UncountedAllocations::UncountedAllocations() { ++uncounted; }
UncountedAllocations::~UncountedAllocations() { --uncounted; }

}  // namespace quillmar

// The replaceable forms that the program uses. Blocks come from malloc (and
// its aligned form), so that the sanitizers still see every block and every
// leak.
void* operator new(std::size_t size) {
  if (void* p = quillmar::allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = quillmar::allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return quillmar::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return quillmar::allocate(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

void* operator new(std::size_t size, std::align_val_t alignment) {
  if (void* p = quillmar::allocateAligned(size, alignment)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  if (void* p = quillmar::allocateAligned(size, alignment)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return quillmar::allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return quillmar::allocateAligned(size, alignment);
}
void operator delete(void* p, std::align_val_t) noexcept { quillmar::releaseAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { quillmar::releaseAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  quillmar::releaseAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  quillmar::releaseAligned(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  quillmar::releaseAligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  quillmar::releaseAligned(p);
}
