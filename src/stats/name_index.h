// The index that finds a caller's entry by name: open addressing with
// linear probing over slots of eight bytes (the name's hash and the entry's
// id), so that a probe reads one small slot and goes to the entry only when
// the hash matches. Names are compared as four 64-bit words, zero-padded
// behind their length.
#ifndef QUILLMAR_STATS_NAME_INDEX_H_
#define QUILLMAR_STATS_NAME_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "stats/caller_entry.h"
#include "stats/entry_arena.h"
#include "stats/last_call_record.h"

namespace quillmar {

// A name as the index compares it: its bytes as four words with zeros after
// its length, the length, and the hash of both.
struct NameKey {
  uint64_t w[4];
  uint32_t length;
  uint32_t hash;
};

// 32 bytes of ones, then 32 of zeros: the mask that keeps the first k of 32
// bytes starts at 32 - k.
inline constexpr unsigned char kKeepMask[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline uint64_t loadWord(const unsigned char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Makes *out the key of the `length` bytes at `bytes`; the 32 bytes there
// must be readable. The words are loaded, masked and stored one by one, each
// as one machine word: a block copy through memory, read back in other
// sizes, would make every load wait for the stores before it.
inline void makeKeyAt(const unsigned char* bytes, size_t length, NameKey* out) {
  const unsigned char* mask = kKeepMask + 32 - length;
  uint64_t w0 = loadWord(bytes) & loadWord(mask);
  uint64_t w1 = loadWord(bytes + 8) & loadWord(mask + 8);
  uint64_t w2 = loadWord(bytes + 16) & loadWord(mask + 16);
  uint64_t w3 = loadWord(bytes + 24) & loadWord(mask + 24);
  // The words are multiplied independently, so that the multiplications
  // run side by side, then folded and mixed once more.
  uint64_t a = (w0 + 0x9E3779B97F4A7C15ull * (length + 1)) * 0xBF58476D1CE4E5B9ull;
  uint64_t b = (w1 + 0x94D049BB133111EBull) * 0xD6E8FEB86659FD93ull;
  uint64_t c = (w2 + 0xA24BAED4963EE407ull) * 0x9FB21C651E98DF25ull;
  uint64_t d = (w3 + 0xC2B2AE3D27D4EB4Full) * 0x165667B19E3779F9ull;
  uint64_t h = a ^ (b << 21 | b >> 43) ^ (c << 37 | c >> 27) ^ (d << 49 | d >> 15);
  h ^= h >> 31;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  out->w[0] = w0;
  out->w[1] = w1;
  out->w[2] = w2;
  out->w[3] = w3;
  out->length = uint32_t(length);
  out->hash = static_cast<uint32_t>(h);
}

inline NameKey makeKey(const unsigned char* bytes, size_t length) {
  NameKey key;
  makeKeyAt(bytes, length, &key);
  return key;
}

// The key of a record's name, cut to 30 bytes; the 32 bytes behind the
// name's length byte always lie inside the record.
inline NameKey recordKey(const LastCallRecord& record) {
  return makeKey(record.bytes + kNameLengthOffset + 1, recordName(record).size());
}
inline void recordKeyAt(const LastCallRecord& record, NameKey* out) {
  makeKeyAt(record.bytes + kNameLengthOffset + 1, recordName(record).size(), out);
}

static_assert(offsetof(CallerEntry, name) == 0 && sizeof(ShortString<30>) == 31 &&
                  sizeof(CallerEntry) >= 33,
              "an entry's name bytes are read as 32 bytes from offset 1");

// Whether an entry, whose name bytes are zero behind its length, holds the
// name of `key`.
inline bool holdsName(const CallerEntry& entry, const NameKey& key) {
  if (entry.name.length != key.length) return false;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&entry) + 1;
  // Only 30 name bytes: the 31st word byte is the last-time text's length.
  return ((loadWord(bytes) ^ key.w[0]) | (loadWord(bytes + 8) ^ key.w[1]) |
          (loadWord(bytes + 16) ^ key.w[2]) |
          ((loadWord(bytes + 24) & 0x0000FFFFFFFFFFFFull) ^ key.w[3])) == 0;
}

struct NameSlot {
  uint32_t hash;
  uint32_t ref;  // the entry's id + 1; 0 for a free slot
};

// Slots of a large index lie in a large block (see platform/large_block.h),
// a small index's in a block of its own size.
struct ReleaseSlots {
  bool large = false;
  void operator()(NameSlot* slots) const;
};

struct NameIndex {
  std::unique_ptr<NameSlot[], ReleaseSlots> slots;
  size_t mask = 0;  // the slot count - 1; the count is a power of two
  size_t used = 0;

  size_t capacity() const { return slots ? mask + 1 : 0; }
  // At most half full: a probe that goes past a slot of another name costs
  // more than the slots, so probes are kept short. An index that only takes
  // names in, as a stretch's own tree does on a board of few repeat
  // callers, may be three quarters full, which halves its memory there.
  bool dense = false;
  // Whether `names` more names fit without its growing.
  bool roomFor(size_t names) const {
    return dense ? 4 * (used + names) <= 3 * capacity() : 2 * (used + names) <= capacity();
  }
  bool full() const { return !roomFor(1); }
};

// Grows the index to at least `slots` slots (a power of two) and at least
// twice its size. Running out of memory ends the run with 203.
void growIndex(NameIndex& index, size_t slots);

// The place of the first slot from `from` on that is free or holds `hash`
// and an entry for which named(entry) holds: `from` is the first slot of
// the hash, or a slot that a search found before, that far on the way.
template <typename Named>
inline size_t probePlace(const NameIndex& index, const EntryArena& arena, uint32_t hash,
                         size_t from, Named named) {
  for (size_t at = from;; at = (at + 1) & index.mask) {
    const NameSlot& slot = index.slots[at];
    if (slot.ref == 0) return at;
    if (slot.hash == hash && named(arena.at(slot.ref - 1))) return at;
  }
}

// The place of the slot of the entry named `key`, or of the free slot where
// it would go, searched for from `from` on (probePlace()).
inline size_t slotPlace(const NameIndex& index, const EntryArena& arena, const NameKey& key,
                        size_t from) {
  return probePlace(index, arena, key.hash, from,
                    [&](const CallerEntry& entry) { return holdsName(entry, key); });
}
inline size_t slotPlace(const NameIndex& index, const EntryArena& arena, const NameKey& key) {
  return slotPlace(index, arena, key, key.hash & index.mask);
}

// The slot of the entry named `key`, or the free slot where it would go.
inline NameSlot& findSlot(NameIndex& index, const EntryArena& arena, const NameKey& key) {
  return index.slots[slotPlace(index, arena, key)];
}
inline const NameSlot& findSlot(const NameIndex& index, const EntryArena& arena,
                                const NameKey& key) {
  return index.slots[slotPlace(index, arena, key)];
}

}  // namespace quillmar

#endif  // QUILLMAR_STATS_NAME_INDEX_H_
