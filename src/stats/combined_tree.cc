#include "stats/combined_tree.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "failure/fatal.h"
#include "platform/large_block.h"
#include "stats/workers.h"

namespace quillmar {
namespace {

// What one part of the index did to the whole: entries merged away and the
// change to the sum of the entries' seconds.
struct PartResult {
  size_t merged = 0;
  int64_t sumChange = 0;
};

// A stretch's entries grouped by the part of the index their names fall
// into, each group in creation order: the ids (with kOverlong set for an
// entry of an over-long name) of part p from start[p] to start[p + 1], and
// beside each its name's hash, so that a part finds an entry's slot without
// reading the entry.
struct Groups {
  std::vector<uint32_t> ids;
  std::vector<uint32_t> hashes;
  std::vector<uint32_t> start;
};
constexpr uint32_t kOverlong = 0x80000000u;

Groups groupByPart(const StretchTree& stretch, int bits) {
  Groups groups;
  size_t parts = size_t(1) << bits;
  try {
    groups.start.assign(parts + 2, 0);
    groups.ids.resize(stretch.hashes.size());
    groups.hashes.resize(stretch.hashes.size());
  } catch (const std::bad_alloc&) {
    fatalIoFailure(203);
  }
  // Counted one place up, so that placing each id moves its part's start
  // from where the part before ends to where its own does.
  for (uint32_t hash : stretch.hashes) ++groups.start[partOfHash(hash, bits) + 2];
  for (size_t p = 1; p <= parts; ++p) groups.start[p + 1] += groups.start[p];
  auto overlong = stretch.overlong.begin();
  for (uint32_t i = 0; i < stretch.hashes.size(); ++i) {
    bool isOverlong = overlong != stretch.overlong.end() && *overlong == i;
    if (isOverlong) ++overlong;
    const uint32_t at = groups.start[partOfHash(stretch.hashes[i], bits) + 1]++;
    groups.ids[at] = i | (isOverlong ? kOverlong : 0);
    groups.hashes[at] = stretch.hashes[i];
  }
  groups.start.pop_back();
  return groups;
}

// Whether two entries hold the same name; the bytes behind a name's length
// are zeros in both.
bool sameName(const CallerEntry& a, const CallerEntry& b) {
  return std::memcmp(&a.name, &b.name, sizeof a.name) == 0;
}

// Walks every stretch's entries of part `part` of the whole tree's index in
// order and merges them. No other part touches them or the entries they
// merge into, since both have the same name. An entry is read only where a
// slot holds its hash, and where the stretches may repeat the whole's
// names (not `namesNew`), fetched ahead for that.
PartResult combinePart(const std::vector<Groups>& groups, const std::vector<uint32_t>& shifts,
                       size_t part, CallerTree& whole, bool namesNew) {
  PartResult result;
  // The part's index is filled here and put in place at the end: the parts
  // lie side by side, and one thread's counting must not make another's
  // cache lines bounce.
  NameIndex index = std::move(whole.index[part]);
  // A part's entries lie far apart, and so do their slots: a slot is asked
  // for kAhead places ahead and, where names may repeat, an entry 2 *
  // kAhead places ahead, so that several of each come at once.
  constexpr uint32_t kAhead = 8;
  for (size_t s = 0; s < groups.size(); ++s) {
    const Groups& group = groups[s];
    const uint32_t begin = group.start[part], end = group.start[part + 1];
    for (uint32_t k = begin; k < end; ++k) {
      // The merge reads the first 44 bytes, which cross into a second cache
      // line for every other entry.
      if (!namesNew && k + 2 * kAhead < end) {
        const char* ahead = reinterpret_cast<const char*>(
            &whole.arena.at(shifts[s] + (group.ids[k + 2 * kAhead] & ~kOverlong)));
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + 43);
      }
      if (k + kAhead < end) __builtin_prefetch(&index.slots[group.hashes[k + kAhead] & index.mask]);
      const bool isOverlong = (group.ids[k] & kOverlong) != 0;
      const uint32_t id = shifts[s] + (group.ids[k] & ~kOverlong);
      const uint32_t hash = group.hashes[k];
      CallerEntry& entry = whole.arena.at(id);
      if (index.full()) growIndex(index, 0);
      NameSlot& slot = index.slots[probePlace(
          index, whole.arena, hash, hash & index.mask,
          [&](const CallerEntry& other) { return sameName(other, entry); })];
      if (slot.ref == 0) {
        slot = NameSlot{hash, id + 1};
        ++index.used;
        continue;
      }
      if (isOverlong) continue;  // a new entry after the older ones
      mergeCall(whole.arena.at(slot.ref - 1), static_cast<uint32_t>(entry.online),
                entry.lasttime.length, entry.lasttime.bytes, result.sumChange);
      // The stretch's entry leaves the tree, and its seconds the sum.
      result.sumChange -= entry.online;
      entry.name.length = kMergedAway;
      ++result.merged;
    }
  }
  whole.index[part] = std::move(index);
  return result;
}

}  // namespace

void compactTree(CallerTree& tree, unsigned threads, size_t chunkEntries, size_t fromSegment,
                 size_t more, bool inPlace) {
  EntryArena later = tree.arena.splitOff(fromSegment);
  const uint32_t first = EntryArena::idOf(fromSegment, 0);
  const size_t segments = later.segmentCount();
  // The new ref of each entry of `later` kept, at the entry's place among
  // the entries of `later`: segments hold fewer entries than they have ids
  // (a stretch's first), so places are the denser. Only the places of kept
  // entries are written, and only those are read.
  std::unique_ptr<uint32_t[]> newRef;
  std::vector<size_t> place, entriesBefore;
  try {
    place.assign(segments + 1, 0);
    entriesBefore.assign(segments + 1, 0);
    for (size_t s = 0; s < segments; ++s)
      entriesBefore[s + 1] = entriesBefore[s] + later.segmentSize(s);
    newRef = std::make_unique_for_overwrite<uint32_t[]>(entriesBefore[segments]);
  } catch (const std::bad_alloc&) {
    fatalIoFailure(203);
  }
  auto placeOf = [&](uint32_t id) {
    return entriesBefore[id >> EntryArena::kSegmentBits] + (id & (EntryArena::kSegmentEntries - 1));
  };
  if (inPlace) {
    later.squeeze([](const CallerEntry& entry) { return inTree(entry); },
                  [&](uint32_t from, uint32_t to) { newRef[placeOf(from)] = first + to + 1; });
    tree.arena.append(std::move(later));
  } else {
    // The entries kept move segment by segment side by side: first how
    // many each segment keeps, then each to its place behind the entries
    // before.
    auto kept = [&](size_t s, uint32_t i) { return inTree(later.at(EntryArena::idOf(s, i))); };
    runEach(threads, segments, [&](size_t s) {
      size_t n = 0;
      for (uint32_t i = 0; i < later.segmentSize(s); ++i) n += kept(s, i);
      place[s + 1] = n;
    });
    for (size_t s = 0; s < segments; ++s) place[s + 1] += place[s];
    const size_t total = place[segments];
    if (tree.arena.empty()) tree.arena.limitFirstSegment(total + more);
    // A whole of a large page or less goes into blocks of small pages: a
    // fresh large page can take the host milliseconds to back (up to 8 ms on
    // the development machine, where as many small pages took 1.2 ms), while
    // so few entries gain nothing from large pages. The names still to come
    // take the shared large blocks.
    const bool smallWhole = tree.arena.empty() && total * sizeof(CallerEntry) <= kLargePage;
    if (smallWhole) tree.arena.takeOwnBlocks();
    const uint32_t to = tree.arena.addUnset(total);
    if (smallWhole) tree.arena.takeOwnBlocks(false);
    // The copies are shared out by where they go, `chunk` places a thread: a
    // large page is backed on its first touch, and where threads touch the
    // same fresh one side by side, each clears a page for it and the kernel
    // keeps one. Shared out by segment, the copies of a whole of 20,000
    // entries, one large page, took 24 ms of processor time in the kernel.
    const size_t chunk = std::max<size_t>(chunkEntries, 1);
    runEach(threads, (total + chunk - 1) / chunk, [&](size_t c) {
      const size_t low = c * chunk, high = std::min(total, low + chunk);
      // From the segment that keeps the entry going to `low`.
      size_t s = size_t(std::upper_bound(place.begin(), place.end(), low) - place.begin()) - 1;
      for (; s < segments && place[s] < high; ++s) {
        size_t rank = place[s];
        for (uint32_t i = 0; i < later.segmentSize(s) && rank < high; ++i) {
          if (!kept(s, i)) continue;
          if (rank >= low) {
            const uint32_t id = to + uint32_t(rank);
            std::memcpy(static_cast<void*>(&tree.arena.at(id)), &later.at(EntryArena::idOf(s, i)),
                        sizeof(CallerEntry));
            newRef[entriesBefore[s] + i] = id + 1;
          }
          ++rank;
        }
      }
    });
  }

  runEach(threads, tree.index.size(), [&](size_t part) {
    NameIndex& index = tree.index[part];
    NameSlot* slots = index.slots.get();
    for (size_t at = 0, end = index.capacity(); at < end; ++at) {
      uint32_t& ref = slots[at].ref;
      if (ref > first) ref = newRef[placeOf(ref - 1 - first)];
    }
  });
}

void combineStretches(std::vector<StretchTree>& stretches, unsigned threads, CallerTree& whole,
                      bool namesNew) {
  // Several parts per thread, so that a thread that is slow to start holds
  // up little; a power of two, taken from the hash's top bits.
  int bits = 0;
  while ((1u << bits) < 4 * threads && bits < 10) ++bits;
  bits = threads > 1 ? bits : 0;
  if (whole.index.empty()) whole.partitionBits = bits;
  // A whole tree that an earlier combining made goes on with its parts.
  bits = whole.partitionBits;
  size_t parts = size_t(1) << bits;
  whole.index.resize(parts);

  size_t largest = 0;
  std::vector<uint32_t> shifts;
  shifts.reserve(stretches.size());
  for (StretchTree& own : stretches) {
    CallerTree& stretch = own.tree;
    // The stretches' indexes are done with; they go before the whole's is
    // made, which lowers the peak.
    stretch.index = std::vector<NameIndex>();
    largest = std::max(largest, stretch.size);
    shifts.push_back(whole.arena.append(std::move(stretch.arena)));
    whole.size += stretch.size;
    whole.onlineSum += stretch.onlineSum;
  }

  std::vector<Groups> groups(stretches.size());
  runEach(threads, stretches.size(), [&](size_t s) {
    groups[s] = groupByPart(stretches[s], bits);
    // The groups hold the hashes now: the stretch's go before the parts'
    // indexes grow.
    stretches[s].hashes = std::vector<uint32_t>();
    stretches[s].overlong = std::vector<uint32_t>();
  });

  std::vector<PartResult> results(parts);
  runEach(threads, parts, [&](size_t part) {
    // Sized for its names and, where the stretches' names are new, every
    // entry the part takes (on the board of 2 million callers who call
    // once, a part grew three times over from the size below). Else for an
    // even share of the largest stretch's, the fewest the whole can have:
    // stretches that repeat one another's names would leave most of a part
    // sized for all empty. A part with more grows.
    NameIndex& index = whole.index[part];
    size_t entries = 0;
    if (namesNew)
      for (const Groups& group : groups) entries += group.start[part + 1] - group.start[part];
    size_t want = 2 * (index.used + (namesNew ? entries : largest / parts) + 1);
    if (index.capacity() < want) growIndex(index, want);
    results[part] = combinePart(groups, shifts, part, whole, namesNew);
  });
  for (const PartResult& result : results) {
    whole.size -= result.merged;
    whole.onlineSum += result.sumChange;
  }
  for (StretchTree& stretch : stretches) stretch = StretchTree();
}

}  // namespace quillmar
