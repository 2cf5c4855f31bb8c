// The storage the caller entries of a run live in.
#ifndef QUILLMAR_STATS_ENTRY_ARENA_H_
#define QUILLMAR_STATS_ENTRY_ARENA_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "stats/caller_entry.h"

namespace quillmar {

// Entries in creation order, in segments of a fixed number of entries, so
// that an entry never moves once made and the entries of a run are a few
// large blocks rather than one block each. An entry is named by a 32-bit id
// (its segment and its place in it); ids grow in creation order. Releasing
// the arena releases every entry in it at once.
//
// An arena's first segment is a block of its own, so that a small board's
// entries take little memory; an arena that will hold few entries can have
// it hold no more than those (limitFirstSegment). Later segments are
// handed out in turn from large blocks of large pages (see
// platform/large_block.h), which the random reads of a merge find faster;
// the arenas that use them, on whichever thread, share these blocks, so
// that they leave one large page part-filled between them rather than one
// each. An arena can take blocks of its own instead (takeOwnBlocks). Arenas
// may be used on several threads at once, each arena on one.
class EntryArena {
 public:
  static constexpr int kSegmentBits = 12;
  static constexpr uint32_t kSegmentEntries = 1u << kSegmentBits;
  // Segments with a block of their own before the shared large blocks.
  static constexpr size_t kOwnBlockSegments = 1;
  // Segments in one large block: 128 of 304 KB fill nineteen large pages.
  static constexpr uint32_t kLargeBlockSegments = 128;

  // A new entry with its fields at their defaults, placed after every entry
  // made so far; its id in *id. Running out of memory ends the run with 203.
  CallerEntry& add(uint32_t* id);
  // Places `count` entries after every entry made so far, their fields
  // unset, to be written whole (as by copying an entry) before any use.
  // Their ids follow one another from the one returned. Running out of
  // memory ends the run with 203.
  uint32_t addUnset(size_t count);
  CallerEntry& at(uint32_t id) {
    return segments_[id >> kSegmentBits].entries.get()[id & (kSegmentEntries - 1)];
  }
  const CallerEntry& at(uint32_t id) const {
    return segments_[id >> kSegmentBits].entries.get()[id & (kSegmentEntries - 1)];
  }
  // Moves every segment of `later` behind this arena's own; the entries of
  // `later` keep their order and come after all of ours. Returns the amount
  // added to an id of `later` to make it an id here. Running out of memory
  // ends the run with 203.
  uint32_t append(EntryArena&& later);
  // Moves the segments from `segment` on into a new arena, returned; this
  // one keeps those before. Running out of memory ends the run with 203.
  EntryArena splitOff(size_t segment);
  // Keeps only the entries for which keep(entry) holds, in creation order,
  // each moved down to the first place left free before it, and releases
  // the segments left empty; moved(from, to) is told each kept entry's old
  // and new id. Copies no entry that keeps its place.
  template <typename Keep, typename Moved>
  void squeeze(Keep keep, Moved moved);
  // Makes the first segment hold at most `entries` entries (at least one),
  // in a block as small, for an arena that is to hold about that many: a
  // stretch of a few records. Before the first entry only. More entries
  // than that still fit, from a second segment on.
  void limitFirstSegment(size_t entries) {
    firstEntries_ = uint32_t(std::clamp<size_t>(entries, 1, kSegmentEntries));
  }
  // Makes every later segment a block of its own, none shared: for an
  // arena whose segments would otherwise hold on to large blocks that
  // others share after they go (a stretch's, whose entries are copied
  // into the whole), or whose blocks the C library can hand on to the
  // next such arena. takeOwnBlocks(false) goes back to the shared blocks
  // for the segments after.
  void takeOwnBlocks(bool own = true) { ownBlocks_ = own; }

  // Segments and the entries each holds, for walks in creation order.
  size_t segmentCount() const { return segments_.size(); }
  uint32_t segmentSize(size_t segment) const { return segments_[segment].count; }
  static uint32_t idOf(size_t segment, uint32_t place) {
    return uint32_t(segment) << kSegmentBits | place;
  }
  // The ids of the entries made so far are all below this: one past the
  // last entry's id.
  size_t idLimit() const {
    return segments_.empty()
               ? 0
               : (segments_.size() - 1) * size_t(kSegmentEntries) + segments_.back().count;
  }
  bool empty() const { return segments_.empty(); }
  void clear() { segments_.clear(); }

  struct SharedBlock;  // a large block and how many segments in it live

 private:
  // A segment's raw storage (an entry is constructed only when it is
  // added): its own block, or its share of a large block.
  struct Release {
    SharedBlock* shared;  // nullptr for a block of its own
    void operator()(CallerEntry* entries) const;
  };
  struct Segment {
    std::unique_ptr<CallerEntry, Release> entries;
    uint32_t count;     // the entries made in it
    uint32_t capacity;  // kSegmentEntries, or fewer for a limited first one
  };
  // The storage of the next segment, of `capacity` entries.
  std::unique_ptr<CallerEntry, Release> newStorage(uint32_t capacity);
  // The last segment, a new one where the last is full.
  Segment& segmentWithRoom();

  std::vector<Segment> segments_;
  uint32_t firstEntries_ = kSegmentEntries;
  bool ownBlocks_ = false;
};

template <typename Keep, typename Moved>
void EntryArena::squeeze(Keep keep, Moved moved) {
  size_t to = 0;       // the segment written to
  uint32_t place = 0;  // and the place in it
  for (size_t s = 0; s < segments_.size(); ++s) {
    CallerEntry* from = segments_[s].entries.get();
    const uint32_t count = segments_[s].count;
    for (uint32_t i = 0; i < count; ++i) {
      if (!keep(from[i])) continue;
      if (to != s || place != i)
        std::memcpy(static_cast<void*>(&segments_[to].entries.get()[place]), &from[i],
                    sizeof(CallerEntry));
      moved(idOf(s, i), idOf(to, place));
      if (++place == segments_[to].capacity) {
        segments_[to].count = place;
        ++to;
        place = 0;
      }
    }
  }
  if (to < segments_.size()) {
    segments_[to].count = place;
    segments_.erase(segments_.begin() + std::ptrdiff_t(to + (place != 0)), segments_.end());
  }
}

}  // namespace quillmar

#endif  // QUILLMAR_STATS_ENTRY_ARENA_H_
