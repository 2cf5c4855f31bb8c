#include "run/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace quillmar {
namespace {

// The run may allocate on several threads at once: the count is shared,
// and which thread makes the k-th allocation may change from run to run,
// but not how many the run makes between two console writes.
std::atomic<bool> armed{false};
std::atomic<bool> persistent{false};
std::atomic<long> failAt{0};
std::atomic<long> counted{0};
// Nesting depth of UncountedAllocations on this thread: the host's own
// allocations on one thread never hide the run's on another.
thread_local int uncounted = 0;

// Counts one allocation and says whether it fails.
bool nextFails() {
  if (!armed || uncounted > 0) return false;
  long n = ++counted;
  return failAt > 0 && (n == failAt || (persistent && n > failAt));
}

void* allocate(std::size_t size) {
  if (nextFails()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void armAllocationFailure(long nth, bool persist) {
  failAt = nth;
  persistent = persist;
  counted = 0;
  armed = true;
}

void disarmAllocationFailure() { armed = false; }

long countedAllocations() { return counted; }

UncountedAllocations::UncountedAllocations() { ++uncounted; }
UncountedAllocations::~UncountedAllocations() { --uncounted; }

}  // namespace quillmar

// The replaceable forms that the program uses. Blocks come from malloc, so
// that the sanitizers still see every block and every leak.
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
