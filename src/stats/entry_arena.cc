#include "stats/entry_arena.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

#include "failure/fatal.h"
#include "platform/large_block.h"

namespace quillmar {

struct EntryArena::SharedBlock {
  CallerEntry* entries;
  uint32_t handedOut;  // segments handed out, from the start
  uint32_t live;       // segments handed out and not yet released
};

namespace {

// Segment ids are 32-bit: this many segments at most.
constexpr size_t kMaxSegments = size_t(1) << (32 - EntryArena::kSegmentBits);
constexpr size_t kSegmentBytes = EntryArena::kSegmentEntries * sizeof(CallerEntry);
constexpr size_t kLargeBlockBytes = EntryArena::kLargeBlockSegments * kSegmentBytes;
static_assert(kLargeBlockBytes % kLargePage == 0,
              "a large block's segments fill its large pages to the end");

// A segment of its own starts on a cache line, as one in a large block
// does: an entry's first 44 bytes then lie in one line for 3 entries of
// every 8, and in two for the others. The line is found inside a block of a line more, the block's own
// address kept in the word before the segment: every such block is then
// of one size, so a freed one serves the next, where blocks asked for with
// an alignment each leave a little behind that the next one cannot use
// (the stretches of every round of a run take a segment each).
constexpr size_t kLine = 64;
constexpr size_t kOwnBlockBytes = kSegmentBytes + kLine;

// The large block that hands out the next shared segment, shared by every
// arena of the process. A large page is backed in full on its first touch:
// the arenas of the stretches of a log, each filling its segments at its
// own pace, would each leave a large page part-filled if each had large
// blocks of its own. A block goes when its last segment does.
struct SegmentPool {
  std::mutex mutex;
  EntryArena::SharedBlock* current = nullptr;
};

SegmentPool& segmentPool() {
  static SegmentPool pool;
  return pool;
}

}  // namespace

void EntryArena::Release::operator()(CallerEntry* entries) const {
  // Entries are trivially destructible; only the storage goes.
  if (shared == nullptr) {
    void* own;
    std::memcpy(&own, reinterpret_cast<char*>(entries) - sizeof own, sizeof own);
    ::operator delete(own);
    return;
  }
  SegmentPool& pool = segmentPool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  if (--shared->live != 0) return;
  if (pool.current == shared) pool.current = nullptr;
  releaseLargeBlock(shared->entries);
  delete shared;
}

std::unique_ptr<CallerEntry, EntryArena::Release> EntryArena::newStorage(uint32_t capacity) {
  // Raw storage, so that the pages of entries not yet made are not
  // touched; a fresh segment's pages are first written by its entries.
  if (segments_.size() < kOwnBlockSegments || ownBlocks_) {
    const size_t bytes =
        capacity == kSegmentEntries ? kOwnBlockBytes : capacity * sizeof(CallerEntry) + kLine;
    void* own = ::operator new(bytes, std::nothrow);
    if (own == nullptr) fatalIoFailure(203);
    // At least a word past the block's start: new aligns to 16 bytes.
    static_assert(alignof(std::max_align_t) >= sizeof own);
    char* line = reinterpret_cast<char*>(
        (reinterpret_cast<uintptr_t>(own) + kLine) & ~uintptr_t(kLine - 1));
    std::memcpy(line - sizeof own, &own, sizeof own);
    return {reinterpret_cast<CallerEntry*>(line), Release{nullptr}};
  }
  SegmentPool& pool = segmentPool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  if (pool.current == nullptr || pool.current->handedOut == kLargeBlockSegments) {
    // A full block stays while its segments live; the pool lets go of it.
    SharedBlock* block = new (std::nothrow) SharedBlock{nullptr, 0, 0};
    if (block == nullptr) fatalIoFailure(203);
    block->entries = static_cast<CallerEntry*>(allocateLargeBlock(kLargeBlockBytes));
    if (block->entries == nullptr) {
      delete block;
      fatalIoFailure(203);
    }
    pool.current = block;
  }
  SharedBlock* block = pool.current;
  ++block->live;
  return {block->entries + size_t(block->handedOut++) * kSegmentEntries, Release{block}};
}

EntryArena::Segment& EntryArena::segmentWithRoom() {
  if (segments_.empty() || segments_.back().count == segments_.back().capacity) {
    if (segments_.size() >= kMaxSegments) fatalIoFailure(203);
    // The list has room before the storage is taken, so that the storage
    // never lacks an owner.
    if (segments_.size() == segments_.capacity()) {
      try {
        segments_.reserve(segments_.empty() ? 16 : 2 * segments_.size());
      } catch (const std::bad_alloc&) {
        fatalIoFailure(203);
      }
    }
    const uint32_t capacity = segments_.empty() ? firstEntries_ : kSegmentEntries;
    segments_.push_back(Segment{newStorage(capacity), 0, capacity});
  }
  return segments_.back();
}

CallerEntry& EntryArena::add(uint32_t* id) {
  Segment& last = segmentWithRoom();
  *id = idOf(segments_.size() - 1, last.count);
  return *new (&last.entries.get()[last.count++]) CallerEntry;
}

uint32_t EntryArena::addUnset(size_t count) {
  if (count == 0) return uint32_t(idLimit());
  // Every segment before the first new entry's is full from here on, so
  // the ids of the new entries follow one another across segments. A
  // limited segment takes them only if they all fit: its ids end short of
  // the next segment's.
  Segment* last = &segmentWithRoom();
  if (last->capacity < kSegmentEntries && last->capacity - last->count < count) {
    last->capacity = last->count;
    last = &segmentWithRoom();
  }
  const uint32_t first = idOf(segments_.size() - 1, last->count);
  for (;;) {
    const uint32_t take = uint32_t(std::min<size_t>(count, last->capacity - last->count));
    last->count += take;
    count -= take;
    if (count == 0) return first;
    last = &segmentWithRoom();
  }
}

uint32_t EntryArena::append(EntryArena&& later) {
  uint32_t shift = idOf(segments_.size(), 0);
  if (segments_.size() + later.segments_.size() > kMaxSegments) fatalIoFailure(203);
  try {
    segments_.reserve(segments_.size() + later.segments_.size());
  } catch (const std::bad_alloc&) {
    fatalIoFailure(203);
  }
  for (Segment& segment : later.segments_) segments_.push_back(std::move(segment));
  later.segments_.clear();
  return shift;
}

EntryArena EntryArena::splitOff(size_t segment) {
  EntryArena later;
  if (segment >= segments_.size()) return later;
  try {
    later.segments_.reserve(segments_.size() - segment);
  } catch (const std::bad_alloc&) {
    fatalIoFailure(203);
  }
  for (size_t s = segment; s < segments_.size(); ++s)
    later.segments_.push_back(std::move(segments_[s]));
  segments_.erase(segments_.begin() + std::ptrdiff_t(segment), segments_.end());
  return later;
}

}  // namespace quillmar
