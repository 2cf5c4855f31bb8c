#include "stats/caller_tree.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "failure/fatal.h"
#include "stats/radix_sort.h"

namespace quillmar {
namespace {

constexpr size_t kFirstIndexSize = 64;
// Positions in `entries` are handed out as 32-bit numbers.
constexpr size_t kMaxEntries = 0xFFFFFFFFu;

// A name's bytes as four words, zeros after its length. Entries hold their
// names zero-padded, so that the words and the lengths of an entry and of a
// record are equal exactly when the names are, and a name is compared in a
// few instructions whatever its length.
struct NameWords {
  uint64_t w[4];
};

static_assert(offsetof(CallerEntry, name) == 0 && sizeof(ShortString<30>) == 31 &&
                  sizeof(CallerEntry) >= 33,
              "an entry's name bytes are read as 32 bytes from offset 1");

// 32 bytes of ones, then 32 of zeros: the mask that keeps the first k of 32
// bytes starts at 32 - k.
const unsigned char kKeepMask[64] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The 32 bytes at `bytes`, all but the first `keep` made zero.
NameWords keepBytes(const unsigned char* bytes, size_t keep) {
  NameWords words, mask;
  std::memcpy(words.w, bytes, sizeof words.w);
  std::memcpy(mask.w, kKeepMask + 32 - keep, sizeof mask.w);
  for (int i = 0; i < 4; ++i) words.w[i] &= mask.w[i];
  return words;
}

// The 32 bytes behind the name's length byte always lie inside the record.
NameWords recordWords(const LastCallRecord& record, size_t length) {
  return keepBytes(record.bytes + kNameLengthOffset + 1, length);
}

NameWords entryWords(const CallerEntry& entry) {
  return keepBytes(reinterpret_cast<const unsigned char*>(&entry) + 1, kNameWidth);
}

bool sameWords(const NameWords& a, const NameWords& b) {
  return ((a.w[0] ^ b.w[0]) | (a.w[1] ^ b.w[1]) | (a.w[2] ^ b.w[2]) |
          (a.w[3] ^ b.w[3])) == 0;
}

// The words are multiplied independently, so that the multiplications run
// side by side, then folded and mixed once more.
uint32_t hashWords(const NameWords& key, size_t length) {
  uint64_t a = (key.w[0] + 0x9E3779B97F4A7C15ull * (length + 1)) * 0xBF58476D1CE4E5B9ull;
  uint64_t b = (key.w[1] + 0x94D049BB133111EBull) * 0xD6E8FEB86659FD93ull;
  uint64_t c = (key.w[2] + 0xA24BAED4963EE407ull) * 0x9FB21C651E98DF25ull;
  uint64_t d = (key.w[3] + 0xC2B2AE3D27D4EB4Full) * 0x165667B19E3779F9ull;
  uint64_t h = a ^ (b << 21 | b >> 43) ^ (c << 37 | c >> 27) ^ (d << 49 | d >> 15);
  h ^= h >> 31;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

CallerEntry* newEntry(const LastCallRecord& record) {
  CallerEntry* entry = new (std::nothrow) CallerEntry;
  if (entry == nullptr) fatalIoFailure(203);
  std::memset(entry->name.bytes, 0, sizeof entry->name.bytes);
  entry->name.assign(recordName(record));
  entry->location.assign(recordLocation(record));
  entry->online = recordOnline(record);
  entry->lasttime.assign(recordLasttime(record));
  return entry;
}

void growIndex(std::vector<NameSlot>& index) {
  size_t size = index.empty() ? kFirstIndexSize : index.size() * 2;
  std::vector<NameSlot> grown(size);
  size_t mask = size - 1;
  for (const NameSlot& slot : index) {
    if (slot.entry == nullptr) continue;
    size_t at = slot.hash & mask;
    while (grown[at].entry != nullptr) at = (at + 1) & mask;
    grown[at] = slot;
  }
  index.swap(grown);
}

// The first 8 bytes of a name, zero-padded, as a big-endian number: where
// two of these differ, the names compare the same way.
uint64_t namePrefix(const CallerEntry& entry) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | static_cast<unsigned char>(entry.name.bytes[i]);
  return v;
}

struct PrefixKey {
  uint64_t prefix;
  uint32_t position;
};

}  // namespace

void addCall(CallerTree& tree, const LastCallRecord& record) {
  if (4 * (tree.entries.size() + 1) > 3 * tree.index.size()) growIndex(tree.index);
  size_t length = recordName(record).size();
  NameWords key = recordWords(record, length);
  uint32_t hash = hashWords(key, length);
  size_t mask = tree.index.size() - 1;
  size_t at = hash & mask;
  // The descent of a record meets, of all entries with its 30 bytes, the
  // oldest one first: a record of that name merges into it, and an over-long
  // one passes it and every later one on their greater side. So the index
  // names the oldest entry of each name, and an over-long name finds it only
  // to go past it.
  bool indexed = false;
  for (NameSlot* slot; (slot = &tree.index[at])->entry != nullptr; at = (at + 1) & mask) {
    if (slot->hash != hash || slot->entry->name.length != length ||
        !sameWords(entryWords(*slot->entry), key))
      continue;
    if (recordNameLength(record) > kNameWidth) {
      indexed = true;
      break;
    }
    CallerEntry& entry = *slot->entry;
    int32_t before = entry.online;
    entry.online = static_cast<int32_t>(static_cast<uint32_t>(before) +
                                        static_cast<uint32_t>(recordOnline(record)));
    tree.onlineSum += int64_t(entry.online) - before;
    entry.lasttime.assign(recordLasttime(record));
    return;
  }
  if (tree.entries.size() >= kMaxEntries) fatalIoFailure(203);
  tree.entries.push_back(nullptr);  // grown first, so that the entry is never lost
  CallerEntry* entry = newEntry(record);
  tree.entries.back() = entry;
  tree.onlineSum += entry->online;
  if (!indexed) tree.index[at] = NameSlot{entry, hash};
}

std::vector<uint32_t> treePostOrder(const CallerTree& tree) {
  const std::vector<CallerEntry*>& entries = tree.entries;
  // The in-order of the tree: by name, and entries of one name (made by
  // over-long names) in order of creation, each later one greater. Sorted
  // by the first 8 bytes, stably, then by the whole name where those tie.
  std::vector<PrefixKey> keys(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    keys[i] = PrefixKey{namePrefix(*entries[i]), static_cast<uint32_t>(i)};
  }
  radixSort(keys, [](const PrefixKey& k) { return k.prefix; });
  for (auto run = keys.begin(); run != keys.end();) {
    auto end = std::find_if(run, keys.end(),
                            [&](const PrefixKey& k) { return k.prefix != run->prefix; });
    if (end - run > 1) {
      std::sort(run, end, [&](const PrefixKey& a, const PrefixKey& b) {
        int c = compareShort(entries[a.position]->name.view(),
                             entries[b.position]->name.view());
        return c != 0 ? c < 0 : a.position < b.position;
      });
    }
    run = end;
  }

  // Inserting in order of creation builds the Cartesian tree of the in-order
  // sequence with the position as priority, the smallest at the root.
  // Building it from the in-order with a stack of its right spine pops each
  // entry after all of its descendants, those at link A before those at
  // link B: in post-order.
  std::vector<uint32_t> order;
  order.reserve(entries.size());
  std::vector<uint32_t> spine;
  for (const PrefixKey& key : keys) {
    while (!spine.empty() && spine.back() > key.position) {
      order.push_back(spine.back());
      spine.pop_back();
    }
    spine.push_back(key.position);
  }
  order.insert(order.end(), spine.rbegin(), spine.rend());
  return order;
}

void sumOnline(const CallerTree& tree, double& total) {
  // While every partial sum is an integer below 2^53 in magnitude, every
  // addition is exact and their order does not matter: the exact sum gives
  // the result. Otherwise the roundings depend on the order, and the walk is
  // made.
  constexpr double kExactLimit = 4503599627370496.0;  // 2^52
  if (tree.entries.size() < (size_t(1) << 21) && std::fabs(total) <= kExactLimit &&
      std::trunc(total) == total) {
    if (!tree.entries.empty()) total += static_cast<double>(tree.onlineSum);
    return;
  }
  for (uint32_t position : treePostOrder(tree)) {
    total += static_cast<double>(tree.entries[position]->online);
  }
}

void releaseTree(CallerTree& tree) {
  for (CallerEntry* entry : tree.entries) delete entry;
  tree = CallerTree();
}

}  // namespace quillmar
