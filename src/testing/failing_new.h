// Test-only: the program's operator new, replaced for a whole test program,
// so that a chosen allocation fails as an exhausted heap would make it fail
// (std::bad_alloc, or a null pointer from the nothrow form), on whichever
// thread makes that allocation. Link it only
// into a test program of its own: it changes every allocation there.
#ifndef QUILLMAR_TESTING_FAILING_NEW_H_
#define QUILLMAR_TESTING_FAILING_NEW_H_

#include <cstddef>

namespace quillmar {

// Starts counting allocations from 0. The `nth` one from now (1-based)
// fails; with `persistent`, so does every one after it. `nth` 0 counts only.
void armAllocationFailure(long nth, bool persistent);
// Until disarmed, every allocation of `bytes` or more fails too, and is
// neither counted nor counts towards `nth`: a heap with room for small
// blocks only.
void armLargeAllocationFailure(std::size_t bytes);
// Stops counting and failing.
void disarmAllocationFailure();
// Allocations counted since armAllocationFailure().
long countedAllocations();

// While one of these lives, allocations are neither counted nor failed: the
// test's own host, which stands for the operating system, keeps working.
class UncountedAllocations {
 public:
  UncountedAllocations();
  ~UncountedAllocations();
  UncountedAllocations(const UncountedAllocations&) = delete;
  UncountedAllocations& operator=(const UncountedAllocations&) = delete;
};

}  // namespace quillmar

#endif  // QUILLMAR_TESTING_FAILING_NEW_H_
