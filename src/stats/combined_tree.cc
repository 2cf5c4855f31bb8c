#include "stats/combined_tree.h"

#include <algorithm>
#include <exception>

#include "stats/workers.h"

namespace quillmar {
namespace {

// What one part of the index did to the whole: entries merged away and the
// change to the sum of the entries' seconds.
struct PartResult {
  size_t merged = 0;
  int64_t sumChange = 0;
};

// Walks every stretch's entries in order and handles those whose hash falls
// into part `part` of the whole tree's index. No other part touches them or
// the entries they merge into, since both have the same name.
PartResult combinePart(const std::vector<CallerTree>& stretches,
                       const std::vector<uint32_t>& shifts, size_t part, CallerTree& whole) {
  PartResult result;
  NameIndex& index = whole.index[part];
  int shift = 32 - whole.partitionBits;
  for (size_t s = 0; s < stretches.size(); ++s) {
    const CallerTree& stretch = stretches[s];
    auto overlong = stretch.overlong.begin();
    for (uint32_t i = 0; i < stretch.hashes.size(); ++i) {
      uint32_t hash = stretch.hashes[i];
      if ((whole.partitionBits == 0 ? 0 : hash >> shift) != part) continue;
      while (overlong != stretch.overlong.end() && *overlong < i) ++overlong;
      bool isOverlong = overlong != stretch.overlong.end() && *overlong == i;
      uint32_t id = shifts[s] + i;
      CallerEntry& entry = whole.arena.at(id);
      NameKey key = entryKey(entry);
      if (index.full()) growIndex(index, 0);
      NameSlot& slot = findSlot(index, whole.arena, key);
      if (slot.ref == 0) {
        slot = NameSlot{hash, id + 1};
        ++index.used;
        continue;
      }
      if (isOverlong) continue;  // a new entry after the older ones
      CallerEntry& older = whole.arena.at(slot.ref - 1);
      int32_t before = older.online;
      older.online = static_cast<int32_t>(static_cast<uint32_t>(before) +
                                          static_cast<uint32_t>(entry.online));
      older.lasttime = entry.lasttime;
      result.sumChange += int64_t(older.online) - before - entry.online;
      entry.name.length = kMergedAway;
      ++result.merged;
    }
  }
  return result;
}

}  // namespace

void combineStretches(std::vector<CallerTree>& stretches, unsigned threads,
                      CallerTree& whole) {
  // Several parts per thread, so that a thread that is slow to start holds
  // up little; a power of two, taken from the hash's top bits.
  int bits = 0;
  while ((1u << bits) < 4 * threads && bits < 10) ++bits;
  whole.partitionBits = threads > 1 ? bits : 0;
  size_t parts = size_t(1) << whole.partitionBits;
  whole.index.resize(parts);

  size_t entries = 0;
  std::vector<uint32_t> shifts;
  shifts.reserve(stretches.size());
  for (CallerTree& stretch : stretches) {
    // The stretches' indexes are done with; they go before the whole's is
    // made, which lowers the peak.
    stretch.index = std::vector<NameIndex>();
    entries += stretch.size;
    shifts.push_back(whole.arena.append(std::move(stretch.arena)));
    whole.size += stretch.size;
    whole.onlineSum += stretch.onlineSum;
  }

  std::vector<PartResult> results(parts);
  std::vector<std::exception_ptr> failures =
      runTasks(threads, parts, [&](size_t part) {
        // Sized for an even share of every entry, which a part of the names
        // of a log with few repeats reaches.
        growIndex(whole.index[part], (entries / parts + 1) * 4 / 3 + 1);
        results[part] = combinePart(stretches, shifts, part, whole);
      });
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  for (const PartResult& result : results) {
    whole.size -= result.merged;
    whole.onlineSum += result.sumChange;
  }
  for (CallerTree& stretch : stretches) stretch = CallerTree();
}

}  // namespace quillmar
