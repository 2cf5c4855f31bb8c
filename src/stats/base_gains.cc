#include "stats/base_gains.h"

#include <algorithm>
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

void prepareGains(const CallerTree& base, BaseGains& gains, size_t room) {
  gains.count = idCount(base);
  if (gains.count > gains.capacity) {
    gains.gains.reset();
    gains.capacity = gains.count + room;
    gains.gains.reset(new (std::nothrow) CallGain[gains.capacity]());
    if (gains.gains == nullptr) fatalIoFailure(203);
  }
  if (gains.others == nullptr) {
    gains.others.reset(new (std::nothrow) unsigned char[kOthers * kLastCallRecordSize]);
    if (gains.others == nullptr) fatalIoFailure(203);
  }
}

void addCallsBesideBase(const CallerTree& base, BaseGains& gains, StretchTree& rest,
                        const unsigned char* records, size_t count) {
  if (base.index.empty()) {
    addCalls(rest, records, count);
    return;
  }
  // The base's index may be split by the top bits of the hash.
  const int bits = base.partitionBits;
  const NameIndex* parts = base.index.data();
  auto partOf = [&](uint32_t hash) -> const NameIndex& {
    return parts[bits == 0 ? 0 : hash >> (32 - bits)];
  };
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
  mergeInStages(
      records, count, partOf,
      [&](uint32_t ref) {
        __builtin_prefetch(&base.arena.at(ref - 1));
        __builtin_prefetch(&gains.gains[ref - 1], 1);
      },
      [&](const LastCallRecord& r, const NameKey& key, uint32_t ref) {
        // The hint is the first slot of the name's hash; another name may
        // share the hash, so a mismatch probes on. No hint: the base has
        // no entry of that hash, let alone of that name.
        if (ref != 0 && !holdsName(base.arena.at(ref - 1), key))
          ref = findIndexed(partOf(key.hash), base.arena, key);
        if (ref == 0 || recordNameLength(r) > kNameWidth) {
          setAside(r);
          return;
        }
        addGain(gains.gains[ref - 1], r);
      });
  addCalls(rest, gains.others.get(), others);
}

void applyGains(CallerTree& base, std::vector<BaseGains>& gains, unsigned threads,
                size_t parallelIds, bool again) {
  const size_t ids = idCount(base);
  const size_t parts = threads > 1 && ids >= parallelIds ? threads : 1;
  std::vector<int64_t> change(parts, 0);
  runEach(threads, parts, [&](size_t part) {
    int64_t sum = 0;
    for (size_t id = ids * part / parts; id < ids * (part + 1) / parts; ++id) {
      for (BaseGains& stretch : gains) {
        if (id >= stretch.count) continue;
        CallGain& gain = stretch.gains[id];
        if (gain.lasttimeLength == 0) continue;
        mergeCall(base.arena.at(uint32_t(id)), gain.online, gain.lasttimeLength - 1u,
                  gain.lasttime, sum);
        if (again) gain = CallGain();
      }
    }
    change[part] = sum;
  });
  for (int64_t c : change) base.onlineSum += c;
}

}  // namespace quillmar
