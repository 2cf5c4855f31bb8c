#include "stats/base_gains.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "failure/fatal.h"
#include "stats/workers.h"

namespace quillmar {
namespace {

// The records of a call that go into the stretch's own tree are gathered
// this many at a time and merged there as a group, so that their lookups
// there wait for memory side by side as well.
constexpr size_t kOthers = 256;

// The number of ids the base's entries take: ids grow in creation order.
size_t idCount(const CallerTree& base) {
  size_t segments = base.arena.segmentCount();
  if (segments == 0) return 0;
  return size_t(EntryArena::idOf(segments - 1, base.arena.segmentSize(segments - 1)));
}

// The id + 1 of the base entry named `key`, or 0 when the base indexes no
// entry of that name.
uint32_t findIndexed(const NameIndex& index, const EntryArena& arena, const NameKey& key) {
  for (size_t at = key.hash & index.mask;; at = (at + 1) & index.mask) {
    const NameSlot& slot = index.slots[at];
    if (slot.ref == 0) return 0;
    if (slot.hash == key.hash && holdsName(arena.at(slot.ref - 1), key)) return slot.ref;
  }
}

void addGain(CallGain& gain, const LastCallRecord& record) {
  gain.online += static_cast<uint32_t>(recordOnline(record));
  gain.lasttimeLength = uint8_t(recordLasttime(record).size() + 1);
  std::memcpy(gain.lasttime, record.bytes + kLasttimeLengthOffset + 1, sizeof gain.lasttime);
}

}  // namespace

void prepareGains(const CallerTree& base, BaseGains& gains) {
  gains.count = idCount(base);
  gains.gains.reset(new (std::nothrow) CallGain[gains.count]());
  gains.others.reset(new (std::nothrow) unsigned char[kOthers * kLastCallRecordSize]);
  if ((gains.gains == nullptr && gains.count != 0) || gains.others == nullptr)
    fatalIoFailure(203);
}

void addCallsBesideBase(const CallerTree& base, BaseGains& gains, CallerTree& rest,
                        const unsigned char* records, size_t count) {
  if (base.index.empty()) {
    addCalls(rest, records, count);
    return;
  }
  // The base's index may be split by the top bits of the hash.
  const int bits = base.partitionBits;
  auto partOf = [&](uint32_t hash) -> const NameIndex& {
    return base.index[bits == 0 ? 0 : hash >> (32 - bits)];
  };
  auto record = [&](size_t i) {
    return reinterpret_cast<const LastCallRecord*>(records + i * kLastCallRecordSize);
  };
  // As in addCalls(): the keys of one group are made and their first index
  // slots hinted; the entries and gains those slots name are hinted for the
  // group before; the group before that is merged, in file order.
  constexpr size_t kGroup = 16;
  constexpr size_t kRing = 3;
  NameKey keys[kRing][kGroup];
  uint32_t hinted[kRing][kGroup];
  const size_t groups = (count + kGroup - 1) / kGroup;
  // The names are either the base's or not, so the two kinds of records
  // touch different entries, and only the order within each kind counts.
  size_t others = 0;
  auto setAside = [&](const LastCallRecord& r) {
    std::memcpy(gains.others.get() + others * kLastCallRecordSize, r.bytes, kLastCallRecordSize);
    if (++others == kOthers) {
      addCalls(rest, gains.others.get(), others);
      others = 0;
    }
  };
  for (size_t g = 0; g < groups + 2; ++g) {
    if (g < groups) {
      NameKey* k = keys[g % kRing];
      const size_t first = g * kGroup, end = std::min(count, first + kGroup);
      for (size_t i = first; i < end; ++i) {
        recordKeyAt(*record(i), &k[i - first]);
        const NameIndex& index = partOf(k[i - first].hash);
        if (index.slots) __builtin_prefetch(&index.slots[k[i - first].hash & index.mask]);
      }
    }
    if (g >= 1 && g - 1 < groups) {
      const NameKey* k = keys[(g - 1) % kRing];
      uint32_t* h = hinted[(g - 1) % kRing];
      const size_t first = (g - 1) * kGroup, end = std::min(count, first + kGroup);
      for (size_t i = first; i < end; ++i) {
        const uint32_t hash = k[i - first].hash;
        const NameIndex& index = partOf(hash);
        uint32_t ref = 0;
        if (index.slots) {
          size_t at = hash & index.mask;
          while ((ref = index.slots[at].ref) != 0 && index.slots[at].hash != hash)
            at = (at + 1) & index.mask;
        }
        h[i - first] = ref;
        if (ref == 0) continue;
        __builtin_prefetch(&base.arena.at(ref - 1));
        __builtin_prefetch(&gains.gains[ref - 1], 1);
      }
    }
    if (g >= 2) {
      const NameKey* k = keys[(g - 2) % kRing];
      const uint32_t* h = hinted[(g - 2) % kRing];
      const size_t first = (g - 2) * kGroup, end = std::min(count, first + kGroup);
      for (size_t i = first; i < end; ++i) {
        const NameKey& key = k[i - first];
        const LastCallRecord& r = *record(i);
        // The hint is the first slot of the name's hash; another name may
        // share the hash, so a mismatch probes on. No hint: the base has
        // no entry of that hash, let alone of that name.
        uint32_t ref = h[i - first];
        if (ref != 0 && !holdsName(base.arena.at(ref - 1), key))
          ref = findIndexed(partOf(key.hash), base.arena, key);
        if (ref == 0 || recordNameLength(r) > kNameWidth) {
          setAside(r);
          continue;
        }
        addGain(gains.gains[ref - 1], r);
      }
    }
  }
  addCalls(rest, gains.others.get(), others);
}

void applyGains(CallerTree& base, const std::vector<BaseGains>& gains, unsigned threads) {
  const size_t ids = idCount(base);
  const size_t parts = threads > 1 && ids >= 65536 ? threads : 1;
  std::vector<int64_t> change(parts, 0);
  runEach(threads, parts, [&](size_t part) {
    int64_t sum = 0;
    for (size_t id = ids * part / parts; id < ids * (part + 1) / parts; ++id) {
      CallerEntry* entry = nullptr;
      int32_t before = 0;
      for (const BaseGains& stretch : gains) {
        if (id >= stretch.count) continue;
        const CallGain& gain = stretch.gains[id];
        if (gain.lasttimeLength == 0) continue;
        if (entry == nullptr) {
          entry = &base.arena.at(uint32_t(id));
          before = entry->online;
        }
        entry->online = static_cast<int32_t>(static_cast<uint32_t>(entry->online) + gain.online);
        entry->lasttime.length = uint8_t(gain.lasttimeLength - 1);
        std::memcpy(entry->lasttime.bytes, gain.lasttime, sizeof gain.lasttime);
      }
      if (entry != nullptr) sum += int64_t(entry->online) - before;
    }
    change[part] = sum;
  });
  for (int64_t c : change) base.onlineSum += c;
}

}  // namespace quillmar
