#include "stats/name_index.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "failure/fatal.h"
#include "platform/large_block.h"

namespace quillmar {
namespace {

constexpr size_t kFirstIndexSize = 64;

}  // namespace

void ReleaseSlots::operator()(NameSlot* slots) const {
  if (large)
    releaseLargeBlock(slots);
  else
    delete[] slots;
}

void growIndex(NameIndex& index, size_t slots) {
  size_t size = std::max({slots, index.capacity() * 2, kFirstIndexSize});
  size_t power = kFirstIndexSize;
  while (power < size) power *= 2;
  // Zeroed slots are free slots. An index of a large page or more fills its
  // large pages whole (its size is a power of two); a smaller one would
  // leave most of one empty.
  const size_t bytes = power * sizeof(NameSlot);
  const bool large = bytes >= kLargePage;
  NameSlot* grown;
  if (large) {
    grown = static_cast<NameSlot*>(allocateLargeBlock(bytes));
    if (grown == nullptr) fatalIoFailure(203);
    std::memset(static_cast<void*>(grown), 0, bytes);
  } else {
    grown = new (std::nothrow) NameSlot[power]();
    if (grown == nullptr) fatalIoFailure(203);
  }
  size_t mask = power - 1;
  for (size_t i = 0; i < index.capacity(); ++i) {
    const NameSlot& slot = index.slots[i];
    if (slot.ref == 0) continue;
    size_t at = slot.hash & mask;
    while (grown[at].ref != 0) at = (at + 1) & mask;
    grown[at] = slot;
  }
  index.slots = std::unique_ptr<NameSlot[], ReleaseSlots>(grown, ReleaseSlots{large});
  index.mask = mask;
}

}  // namespace quillmar
