// The loop that merges records in groups, so that their lookups wait for
// memory side by side rather than one after another.
#ifndef QUILLMAR_STATS_STAGED_MERGE_H_
#define QUILLMAR_STATS_STAGED_MERGE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "stats/last_call_record.h"
#include "stats/name_index.h"

namespace quillmar {

// Merges `count` records lying one after another at `records`, in file
// order. Records go in groups, three groups at a time at three stages: the
// keys of one group are made, with a hint to fetch each one's first slot in
// indexOf(hash); for the group before, each probe goes on past slots of
// other hashes to the first slot of its own hash, and hint(ref) fetches
// what that slot's entry (ref = its id + 1) will need; and the group before
// that is merged, merge(record, key, ref, place), ref being 0 where no slot
// has the hash, and `place` the slot where the probe stopped. The hints
// change nothing but what is in the cache when the merge comes; the merge
// must check that the entry holds the key's name. indexOf() is asked anew
// at every use, so a merge may grow the index, and `place` then means
// nothing; while it has not grown, the name's slot, or the free slot where
// it would go, lies at `place` or after it, as slots are only ever taken.
//
// Since the hints change nothing, a compiler may drop them, and the merge
// then waits for memory at every record: GCC 12 at -O3 dropped every fetch
// of hint() when this loop sat in a function template of its own (its
// mod-ref analysis; -fno-ipa-modref kept them), and the board of 8 million
// records and 80,000 callers took 1.55 times as long. After moving a
// caller, count the prefetch instructions in its object.
template <typename IndexOf, typename Hint, typename Merge>
[[gnu::always_inline]] inline void mergeInStages(const unsigned char* records, size_t count, IndexOf indexOf,
                          Hint hint, Merge merge) {
  constexpr size_t kGroup = 16;
  constexpr size_t kRing = 3;
  NameKey keys[kRing][kGroup];
  uint32_t hinted[kRing][kGroup];
  size_t places[kRing][kGroup];
  const size_t groups = (count + kGroup - 1) / kGroup;
  auto record = [&](size_t i) -> const LastCallRecord& {
    return *reinterpret_cast<const LastCallRecord*>(records + i * kLastCallRecordSize);
  };
  for (size_t g = 0; g < groups + 2; ++g) {
    if (g < groups) {
      NameKey* k = keys[g % kRing];
      const size_t first = g * kGroup, end = std::min(count, first + kGroup);
      for (size_t i = first; i < end; ++i) {
        recordKeyAt(record(i), &k[i - first]);
        const NameIndex& index = indexOf(k[i - first].hash);
        if (index.slots) __builtin_prefetch(&index.slots[k[i - first].hash & index.mask]);
      }
    }
    if (g >= 1 && g - 1 < groups) {
      const NameKey* k = keys[(g - 1) % kRing];
      uint32_t* h = hinted[(g - 1) % kRing];
      size_t* p = places[(g - 1) % kRing];
      const size_t first = (g - 1) * kGroup, end = std::min(count, first + kGroup);
      for (size_t i = first; i < end; ++i) {
        const uint32_t hash = k[i - first].hash;
        const NameIndex& index = indexOf(hash);
        uint32_t ref = 0;
        size_t at = 0;
        if (index.slots) {
          at = hash & index.mask;
          while ((ref = index.slots[at].ref) != 0 && index.slots[at].hash != hash)
            at = (at + 1) & index.mask;
        }
        h[i - first] = ref;
        p[i - first] = at;
        if (ref != 0) hint(ref);
      }
    }
    if (g >= 2) {
      const NameKey* k = keys[(g - 2) % kRing];
      const uint32_t* h = hinted[(g - 2) % kRing];
      const size_t* p = places[(g - 2) % kRing];
      const size_t first = (g - 2) * kGroup, end = std::min(count, first + kGroup);
      for (size_t i = first; i < end; ++i)
        merge(record(i), k[i - first], h[i - first], p[i - first]);
    }
  }
}

}  // namespace quillmar

#endif  // QUILLMAR_STATS_STAGED_MERGE_H_
