// The large tables' storage asks operator new for it, as every other
// request of the run does, so that a heap that runs out fails these
// requests too, and the run ends with 203 there.
#include <gtest/gtest.h>

#include "failure/fatal.h"
#include "platform/large_block.h"
#include "stats/entry_arena.h"
#include "stats/name_index.h"
#include "testing/failing_new.h"

namespace quillmar {
namespace {

// The failure number `step` ends with, 0 if it returns, while every
// request of a large page or more fails.
template <class Step>
int failureWithoutLargeBlocks(Step step) {
  struct Disarm {
    ~Disarm() { disarmAllocationFailure(); }
  } disarm;
  armLargeAllocationFailure(kLargePage);
  try {
    step();
  } catch (const RunEnd& end) {
    return end.code;
  }
  return 0;
}

TEST(LargeTablesOutOfMemory, LargeBlocksComeFromOperatorNew) {
  armAllocationFailure(0, false);
  void* block = allocateLargeBlock(kLargePage);
  long counted = countedAllocations();
  disarmAllocationFailure();
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(counted, 1);
  releaseLargeBlock(block);

  armAllocationFailure(1, false);
  block = allocateLargeBlock(kLargePage);
  disarmAllocationFailure();
  EXPECT_EQ(block, nullptr);
  releaseLargeBlock(block);
}

TEST(LargeTablesOutOfMemory, ArenaEndsWith203WhenNoLargeBlockComes) {
  // The first segment is the arena's own; the next is in a large block.
  EntryArena arena;
  uint32_t id;
  for (uint32_t i = 0; i < EntryArena::kOwnBlockSegments * EntryArena::kSegmentEntries; ++i)
    arena.add(&id);
  EXPECT_EQ(failureWithoutLargeBlocks([&] { arena.add(&id); }), 203);
  // Nothing was lost: the arena goes on once memory comes back.
  arena.add(&id);
  EXPECT_EQ(id, EntryArena::idOf(EntryArena::kOwnBlockSegments, 0));
}

TEST(LargeTablesOutOfMemory, IndexEndsWith203WhenNoLargeBlockComes) {
  NameIndex index;
  growIndex(index, 64);
  // A power of two of a large page's slots and more.
  const size_t large = kLargePage / sizeof(NameSlot);
  EXPECT_EQ(failureWithoutLargeBlocks([&] { growIndex(index, large); }), 203);
  EXPECT_EQ(index.capacity(), 64u);
  growIndex(index, large);
  EXPECT_EQ(index.capacity(), large);
}

}  // namespace
}  // namespace quillmar
