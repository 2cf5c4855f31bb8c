#include <new>

#include "failure/fatal.h"
#include "stats/caller_entry.h"

namespace quillmar {
namespace {

// Segment ids are 32-bit: this many segments at most.
constexpr size_t kMaxSegments = size_t(1) << (32 - EntryArena::kSegmentBits);

}  // namespace

void EntryArena::Release::operator()(Segment* segment) const {
  // Entries are trivially destructible; only the block goes.
  ::operator delete(segment);
}

CallerEntry& EntryArena::add(uint32_t* id) {
  if (segments_.empty() || segments_.back()->count == kSegmentEntries) {
    if (segments_.size() >= kMaxSegments) fatalIoFailure(203);
    if (segments_.size() == segments_.capacity()) {
      try {
        segments_.reserve(segments_.empty() ? 16 : 2 * segments_.size());
      } catch (const std::bad_alloc&) {
        fatalIoFailure(203);
      }
    }
    // Raw storage, so that the pages of entries not yet made are not
    // touched; a fresh segment's pages are first written by its entries.
    void* block = ::operator new(sizeof(Segment), std::nothrow);
    if (block == nullptr) fatalIoFailure(203);
    Segment* segment = static_cast<Segment*>(block);
    segment->count = 0;
    segments_.emplace_back(segment);
  }
  Segment& last = *segments_.back();
  *id = idOf(segments_.size() - 1, last.count);
  return *new (&last.entries[last.count++]) CallerEntry;
}

uint32_t EntryArena::append(EntryArena&& later) {
  uint32_t shift = idOf(segments_.size(), 0);
  if (segments_.size() + later.segments_.size() > kMaxSegments) fatalIoFailure(203);
  try {
    segments_.reserve(segments_.size() + later.segments_.size());
  } catch (const std::bad_alloc&) {
    fatalIoFailure(203);
  }
  for (auto& segment : later.segments_) segments_.push_back(std::move(segment));
  later.segments_.clear();
  return shift;
}

}  // namespace quillmar
