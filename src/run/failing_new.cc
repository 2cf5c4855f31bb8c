#include "run/failing_new.h"

#include <cstdlib>
#include <new>

namespace quillmar {
namespace {

bool armed = false;
bool persistent = false;
long failAt = 0;
long counted = 0;
int uncounted = 0;  // nesting depth of UncountedAllocations

// Counts one allocation and says whether it fails.
bool nextFails() {
  if (!armed || uncounted > 0) return false;
  ++counted;
  return failAt > 0 && (counted == failAt || (persistent && counted > failAt));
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
