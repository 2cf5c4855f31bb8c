#include "stats/stretch_gains.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "failure/fatal.h"
#include "stats/staged_merge.h"
#include "stats/workers.h"

namespace quillmar {
namespace {

// The records of a call that go into the stretch's own tree are gathered
// this many at a time and merged there as a group, so that their lookups
// there wait for memory side by side as well.
constexpr size_t kOthers = 256;
// A table of gains starts with this many slots at least, and is at most
// three quarters full: its ids are hashed, so probes stay short.
constexpr size_t kFirstSlots = 256;

bool byTable(const StretchGains& gains) { return gains.refs != nullptr; }

// The first slot to probe for the id whose ref (id + 1) is `ref`: the top
// bits of a multiplicative hash, since the ids a stretch calls often lie
// close together.
size_t firstSlot(const StretchGains& gains, uint32_t ref) {
  return size_t(uint32_t(ref * 0x9E3779B1u) >> gains.shift);
}

template <typename T>
std::unique_ptr<T[]> zeroed(size_t count) {
  std::unique_ptr<T[]> items(new (std::nothrow) T[count]());
  if (items == nullptr) fatalIoFailure(203);
  return items;
}

// Makes the table `slots` slots (a power of two), every gain in it moved.
void resizeTable(StretchGains& gains, size_t slots) {
  std::unique_ptr<CallGain[]> old = std::move(gains.gains);
  std::unique_ptr<uint32_t[]> oldRefs = std::move(gains.refs);
  const size_t oldSlots = oldRefs ? gains.capacity : 0;
  gains.gains = zeroed<CallGain>(slots);
  gains.refs = zeroed<uint32_t>(slots);
  gains.capacity = slots;
  gains.shift = 32;
  while ((size_t(1) << (32 - gains.shift)) < slots) --gains.shift;
  for (size_t i = 0; i < oldSlots; ++i) {
    if (oldRefs[i] == 0) continue;
    size_t at = firstSlot(gains, oldRefs[i]);
    while (gains.refs[at] != 0) at = (at + 1) & (slots - 1);
    gains.refs[at] = oldRefs[i];
    gains.gains[at] = old[i];
  }
}

// The gain of the entry of the whole whose ref is `ref`, made in the table where
// the stretch has none yet.
CallGain& gainOf(StretchGains& gains, uint32_t ref) {
  if (!byTable(gains)) return gains.gains[ref - 1];
  for (;;) {
    const size_t mask = gains.capacity - 1;
    for (size_t at = firstSlot(gains, ref);; at = (at + 1) & mask) {
      if (gains.refs[at] == ref) return gains.gains[at];
      if (gains.refs[at] != 0) continue;
      if (4 * (gains.count + 1) > 3 * gains.capacity) break;
      gains.refs[at] = ref;
      ++gains.count;
      return gains.gains[at];
    }
    resizeTable(gains, 2 * gains.capacity);
  }
}

void addGain(CallGain& gain, const LastCallRecord& record) {
  gain.online += static_cast<uint32_t>(recordOnline(record));
  gain.lasttimeLength = uint8_t(recordLasttime(record).size() + 1);
  std::memcpy(gain.lasttime, record.bytes + kLasttimeLengthOffset + 1, sizeof gain.lasttime);
}

// Adds the gain at `slot` of `stretch` to the entry `id` of the whole and leaves
// the slot free.
void takeGain(CallerTree& whole, StretchGains& stretch, size_t slot, uint32_t id, int64_t& sum) {
  CallGain& gain = stretch.gains[slot];
  mergeCall(whole.arena.at(id), gain.online, gain.lasttimeLength - 1u, gain.lasttime, sum);
  gain = CallGain();
  if (byTable(stretch)) stretch.refs[slot] = 0;
}

// Asks for the bytes of the entry `id` of the whole that takeGain() writes, ahead
// of it: the gains of a stretch lie in the order of its table, and their
// entries anywhere in the whole.
void prefetchEntry(const CallerTree& whole, uint32_t id) {
  const char* entry = reinterpret_cast<const char*>(&whole.arena.at(id));
  __builtin_prefetch(entry + offsetof(CallerEntry, lasttime), 1);
  __builtin_prefetch(entry + offsetof(CallerEntry, online) + sizeof(int32_t) - 1, 1);
}

// How far ahead of its use a gain's slot, then its entry, is asked for.
constexpr size_t kSlotsAhead = 32, kEntriesAhead = 16;

}  // namespace

void prepareGains(const CallerTree& whole, StretchGains& gains, size_t records) {
  const size_t ids = whole.arena.idLimit();
  if (4 * records < ids) {
    // A table slot takes 20 bytes and the table may be three quarters
    // empty, a gain by id 16 bytes: the table is the smaller where fewer
    // than a quarter of the ids can be called. Sized for a quarter of the
    // records to call an entry of the whole; it grows if more do.
    size_t slots = kFirstSlots;
    while (3 * slots < records) slots *= 2;
    if (!byTable(gains) || gains.capacity < slots) {
      gains.refs.reset();
      resizeTable(gains, slots);
    }
    gains.count = 0;
  } else {
    if (byTable(gains) || gains.capacity < ids) {
      gains.refs.reset();
      gains.gains.reset();
      gains.capacity = ids;
      gains.gains = zeroed<CallGain>(gains.capacity);
    }
    gains.count = ids;
  }
  // A stretch of few records sets few aside.
  const size_t others = std::clamp<size_t>(records, 1, kOthers);
  if (gains.othersCapacity < others) {
    gains.others.reset(new (std::nothrow) unsigned char[others * kLastCallRecordSize]);
    if (gains.others == nullptr) fatalIoFailure(203);
    gains.othersCapacity = others;
  }
}

void addCallsBeside(const CallerTree& whole, StretchGains& gains, StretchTree& rest,
                    const unsigned char* records, size_t count) {
  if (whole.index.empty()) {
    addCalls(rest, records, count);
    return;
  }
  auto partOf = [&](uint32_t hash) -> const NameIndex& { return indexPartOf(whole, hash); };
  // The names are either the whole's or not, so the two kinds of records
  // touch different entries, and only the order within each kind counts.
  size_t others = 0;
  auto setAside = [&](const LastCallRecord& r) {
    std::memcpy(gains.others.get() + others * kLastCallRecordSize, r.bytes, kLastCallRecordSize);
    if (++others == gains.othersCapacity) {
      addCalls(rest, gains.others.get(), others);
      others = 0;
    }
  };
  mergeInStages(
      records, count, partOf,
      [&](uint32_t ref) {
        // The name's check reads the entry's first 33 bytes, which cross
        // into a second cache line for every other entry.
        const char* entry = reinterpret_cast<const char*>(&whole.arena.at(ref - 1));
        __builtin_prefetch(entry);
        __builtin_prefetch(entry + 32);
        if (!byTable(gains)) {
          __builtin_prefetch(&gains.gains[ref - 1], 1);
        } else {
          size_t at = firstSlot(gains, ref);
          __builtin_prefetch(&gains.refs[at]);
          __builtin_prefetch(&gains.gains[at], 1);
        }
      },
      [&](const LastCallRecord& r, const NameKey& key, uint32_t ref, size_t) {
        // The hint is the first slot of the name's hash; another name may
        // share the hash, so a mismatch probes on. No hint: the whole has
        // no entry of that hash, let alone of that name.
        if (ref != 0 && !holdsName(whole.arena.at(ref - 1), key))
          ref = findSlot(partOf(key.hash), whole.arena, key).ref;
        if (ref == 0 || recordNameOverlong(r)) {
          setAside(r);
          return;
        }
        addGain(gainOf(gains, ref), r);
      });
  addCalls(rest, gains.others.get(), others);
}

void applyGains(CallerTree& whole, std::vector<StretchGains>& gains, unsigned threads,
                size_t parallelIds) {
  const size_t ids = whole.arena.idLimit();
  const size_t parts = threads > 1 && ids > 0 && ids >= parallelIds ? threads : 1;
  // The part of an id, and the first id of a part: the same split.
  auto partOfId = [&](uint32_t id) { return size_t(uint64_t(id) * parts / ids); };
  auto firstIdOf = [&](size_t part) { return (ids * part + parts - 1) / parts; };
  // A table's gains are found by part first, each stretch's on a thread,
  // in `slots` from `start[part]` on: the parts then take every stretch's
  // gains in file order side by side.
  struct ByPart {
    std::vector<uint32_t> slots;
    std::vector<size_t> start;
  };
  std::vector<ByPart> byPart(gains.size());
  if (parts > 1) {
    runEach(threads, gains.size(), [&](size_t s) {
      const StretchGains& stretch = gains[s];
      if (!byTable(stretch)) return;
      ByPart& sorted = byPart[s];
      try {
        sorted.start.assign(parts + 1, 0);
        sorted.slots.resize(stretch.count);
      } catch (const std::bad_alloc&) {
        fatalIoFailure(203);
      }
      for (size_t at = 0; at < stretch.capacity; ++at)
        if (stretch.refs[at] != 0) ++sorted.start[partOfId(stretch.refs[at] - 1) + 1];
      for (size_t p = 0; p < parts; ++p) sorted.start[p + 1] += sorted.start[p];
      std::vector<size_t> next(sorted.start.begin(), sorted.start.end() - 1);
      for (size_t at = 0; at < stretch.capacity; ++at)
        if (stretch.refs[at] != 0) sorted.slots[next[partOfId(stretch.refs[at] - 1)]++] = uint32_t(at);
    });
  }
  std::vector<int64_t> change(parts, 0);
  runEach(threads, parts, [&](size_t part) {
    int64_t sum = 0;
    for (size_t s = 0; s < gains.size(); ++s) {
      StretchGains& stretch = gains[s];
      if (!byTable(stretch)) {
        const size_t end = std::min(stretch.count, firstIdOf(part + 1));
        for (size_t id = firstIdOf(part); id < end; ++id)
          if (stretch.gains[id].lasttimeLength != 0)
            takeGain(whole, stretch, id, uint32_t(id), sum);
      } else if (parts == 1) {
        for (size_t at = 0; at < stretch.capacity; ++at) {
          const size_t ahead = at + kEntriesAhead;
          if (ahead < stretch.capacity && stretch.refs[ahead] != 0)
            prefetchEntry(whole, stretch.refs[ahead] - 1);
          if (stretch.refs[at] != 0) takeGain(whole, stretch, at, stretch.refs[at] - 1, sum);
        }
      } else {
        const uint32_t* slots = byPart[s].slots.data();
        const size_t end = byPart[s].start[part + 1];
        for (size_t k = byPart[s].start[part]; k < end; ++k) {
          if (k + kSlotsAhead < end) {
            __builtin_prefetch(&stretch.refs[slots[k + kSlotsAhead]]);
            __builtin_prefetch(&stretch.gains[slots[k + kSlotsAhead]], 1);
          }
          if (k + kEntriesAhead < end) prefetchEntry(whole, stretch.refs[slots[k + kEntriesAhead]] - 1);
          takeGain(whole, stretch, slots[k], stretch.refs[slots[k]] - 1, sum);
        }
      }
    }
    change[part] = sum;
  });
  for (StretchGains& stretch : gains)
    if (byTable(stretch)) stretch.count = 0;
  for (int64_t c : change) whole.onlineSum += c;
}

}  // namespace quillmar
