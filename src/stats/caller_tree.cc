#include "stats/caller_tree.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "failure/fatal.h"
#include "stats/staged_merge.h"

namespace quillmar {
namespace {

// Appends to a list of the tree's; running out of memory is failure 203
// here, at the request.
void pushBack(std::vector<uint32_t>& list, uint32_t value) {
  try {
    list.push_back(value);
  } catch (const std::bad_alloc&) {
    fatalIoFailure(203);
  }
}

// A record merged into the entry of its name. The last-time text is taken
// as all 8 bytes of the field (only those behind the length count), so that
// the copy is one move of a fixed size rather than a copy of a length known
// only now.
[[gnu::always_inline]] inline void mergeRecord(CallerEntry& entry, const LastCallRecord& record,
                                               int64_t& onlineSum) {
  static_assert(sizeof entry.lasttime.bytes == kLasttimeWidth);
  mergeCall(entry, static_cast<uint32_t>(recordOnline(record)), recordLasttime(record).size(),
            record.bytes + kLasttimeLengthOffset + 1, onlineSum);
}

// A new entry from the record whose name's key is `key`: the name and the
// location, and the record merged into its zero seconds. The texts are
// copied whole, in moves of fixed sizes; only the bytes behind each length
// count, but the name's must be zeros, so that holdsName() compares whole
// words: the key holds them so.
CallerEntry& newEntry(CallerTree& tree, const LastCallRecord& record, const NameKey& key,
                      uint32_t* id) {
  static_assert(offsetof(CallerEntry, lasttime) == 31 && sizeof(key.w) == 32,
                "the key's 32 bytes end on the last-time text, which is set after");
  CallerEntry& entry = tree.arena.add(id);
  entry.name.length = uint8_t(key.length);
  std::memcpy(reinterpret_cast<unsigned char*>(&entry) + 1, key.w, sizeof key.w);
  entry.location.length = uint8_t(recordLocation(record).size());
  std::memcpy(entry.location.bytes, record.bytes + kLocationLengthOffset + 1, kLocationWidth);
  mergeRecord(entry, record, tree.onlineSum);
  ++tree.size;
  return entry;
}

[[gnu::always_inline]] inline NameIndex& partOf(CallerTree& tree, uint32_t hash) {
  if (tree.index.empty()) tree.index.resize(1);
  return tree.index[partOfHash(hash, tree.partitionBits)];
}

}  // namespace

void reserveNames(CallerTree& tree, size_t names) {
  NameIndex& index = partOf(tree, 0);
  if (tree.partitionBits == 0 && 3 * index.capacity() < 4 * names)
    growIndex(index, names + names / 3 + 1);
}

void reserveNewNames(CallerTree& tree, size_t names) {
  reserveNames(tree, names);
  if (tree.partitionBits == 0) tree.index[0].dense = true;
}

size_t entriesInSegments(const CallerTree& tree, size_t segments) {
  size_t n = 0;
  for (size_t s = 0; s < segments; ++s)
    for (uint32_t i = 0; i < tree.arena.segmentSize(s); ++i)
      n += inTree(tree.arena.at(EntryArena::idOf(s, i)));
  return n;
}

// addCall() with the record's key made already, into `tree`, which is
// `stretch->tree` for a stretch's tree and null otherwise.
[[gnu::always_inline]] static inline void addKeyedCall(CallerTree& tree, StretchTree* stretch,
                                                       const LastCallRecord& record,
                                                       const NameKey& key) {
  bool overlong = recordNameOverlong(record);
  uint32_t id;
  if (overlong && stretch) {
    // Whether it is the oldest entry of its bytes is known only once the
    // stretches are combined.
    newEntry(tree, record, key, &id);
    pushBack(stretch->hashes, key.hash);
    pushBack(stretch->overlong, id);
    return;
  }
  NameIndex& index = partOf(tree, key.hash);
  if (index.full()) growIndex(index, 0);
  NameSlot& slot = findSlot(index, tree.arena, key);
  if (slot.ref != 0) {
    // The descent of a record meets, of all entries with its 30 bytes, the
    // oldest one first: a record of that name merges into it, and an
    // over-long one passes it and every later one on their greater side.
    // So the index names the oldest entry of each name, and an over-long
    // name finds it only to go past it.
    if (overlong) {
      newEntry(tree, record, key, &id);
      return;
    }
    mergeRecord(tree.arena.at(slot.ref - 1), record, tree.onlineSum);
    return;
  }
  if (stretch) pushBack(stretch->hashes, key.hash);
  newEntry(tree, record, key, &id);
  slot = NameSlot{key.hash, id + 1};
  ++index.used;
}

void addCall(CallerTree& tree, const LastCallRecord& record) {
  addKeyedCall(tree, nullptr, record, recordKey(record));
}

// addKeyedCall() kept out of line: what a record does besides merging into
// an indexed entry (a new name, an over-long name, a tree with a split
// index) is rare, and the merge loop stays small without it.
[[gnu::noinline]] static void addKeyedCallOutOfLine(CallerTree& tree, StretchTree* stretch,
                                                    const LastCallRecord& record,
                                                    const NameKey& key) {
  addKeyedCall(tree, stretch, record, key);
}

// addCalls() into `tree`, which is `stretch->tree` for a stretch's tree and
// null otherwise.
static void addCallsTo(CallerTree& tree, StretchTree* stretch, const unsigned char* records,
                       size_t count) {
  if (tree.partitionBits != 0) {
    for (size_t i = 0; i < count; ++i) {
      const auto& record =
          *reinterpret_cast<const LastCallRecord*>(records + i * kLastCallRecordSize);
      addKeyedCall(tree, stretch, record, recordKey(record));
    }
    return;
  }
  if (tree.index.empty()) tree.index.resize(1);
  NameIndex& index = tree.index[0];  // grows in place: read anew each time
  // Where the index has room for a new name from every record, it does not
  // grow while these are merged, and a name its probe did not find is
  // placed from where the probe stopped, on the way of the merge itself.
  const bool placesHold = index.roomFor(count);
  int64_t sumChange = 0;
  mergeInStages(
      records, count, [&](uint32_t) -> const NameIndex& { return index; },
      [&](uint32_t ref) {
        const char* entry = reinterpret_cast<const char*>(&tree.arena.at(ref - 1));
        __builtin_prefetch(entry);
        // The seconds end the part a merge touches.
        __builtin_prefetch(entry + offsetof(CallerEntry, online));
      },
      [&](const LastCallRecord& r, const NameKey& key, uint32_t ref, size_t place) {
        // Most records merge into the entry hinted for them: an entry the
        // index named under this hash, and the index names only the oldest
        // entry of each name. An over-long name, and a name not found there
        // while the index may grow, take the general way.
        const bool overlong = recordNameOverlong(r);
        if (ref != 0 && !overlong && holdsName(tree.arena.at(ref - 1), key)) {
          mergeRecord(tree.arena.at(ref - 1), r, sumChange);
          return;
        }
        if (overlong || !placesHold) {
          addKeyedCallOutOfLine(tree, stretch, r, key);
          return;
        }
        // A new name, unless a record since has brought it, or another
        // name shares its hash: the search goes on from the probe's place.
        NameSlot& slot = index.slots[slotPlace(index, tree.arena, key, place)];
        if (slot.ref != 0) {
          mergeRecord(tree.arena.at(slot.ref - 1), r, sumChange);
          return;
        }
        if (stretch) pushBack(stretch->hashes, key.hash);
        uint32_t id;
        newEntry(tree, r, key, &id);
        slot = NameSlot{key.hash, id + 1};
        ++index.used;
      });
  tree.onlineSum += sumChange;
}

void addCalls(CallerTree& tree, const unsigned char* records, size_t count) {
  addCallsTo(tree, nullptr, records, count);
}

void addCalls(StretchTree& stretch, const unsigned char* records, size_t count) {
  addCallsTo(stretch.tree, &stretch, records, count);
}

bool holdsName(const CallerTree& tree, std::string_view name) {
  if (name.size() > kNameWidth || tree.index.empty()) return false;
  // A key is made from 32 readable bytes.
  unsigned char bytes[32] = {};
  if (!name.empty()) std::memcpy(bytes, name.data(), name.size());
  NameKey key = makeKey(bytes, name.size());
  const NameIndex& index = indexPartOf(tree, key.hash);
  if (index.capacity() == 0) return false;
  for (size_t at = key.hash & index.mask;; at = (at + 1) & index.mask) {
    const NameSlot& slot = index.slots[at];
    if (slot.ref == 0) return false;
    if (slot.hash == key.hash && holdsName(tree.arena.at(slot.ref - 1), key)) return true;
  }
}

}  // namespace quillmar
