// The one-core merge floor of the benchmark: reads a log as quillmar reads
// it on one thread and merges every record into a table of callers by name,
// and does nothing else: no tree order, no ranking, no bulletin, no checks.
//
//   merge_floor FILE
//
// The file is read in blocks of 771 records (about 128 KB). Each record's
// name (its length byte capped at 30, the bytes behind it zeroed) is hashed
// as four 64-bit words. A block goes in groups of 16 records at three
// stages: the names hashed, with a hint to fetch each one's first slot; each
// probe taken to the first slot of its hash, with a hint to fetch that
// caller; the records merged.
// The table is open addressing over 8-byte slots (hash, caller number), at
// most half full, in front of an array of callers that holds the name, the
// seconds summed and the last-time text of the last call; both take large
// pages where the host offers them. The number of callers and
// the sum of the seconds are printed, so that none of the work can be left
// out.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kRecord = 170;
constexpr size_t kBlockRecords = 771;

struct alignas(64) Caller {
  uint64_t name[4];  // zero-padded
  uint32_t length;
  uint32_t online;
  uint8_t lasttimeLength;
  char lasttime[8];
};

struct Slot {
  uint32_t hash;
  uint32_t ref;  // the caller's number + 1; 0 in a free slot
};

struct Key {
  uint64_t w[4];
  uint32_t length;
  uint32_t hash;
};

uint64_t wordAt(const unsigned char* bytes) {
  uint64_t w;
  std::memcpy(&w, bytes, sizeof w);
  return w;
}

// The bytes of word i (of 8) that a name of `length` bytes keeps.
uint64_t keptOf(uint32_t length, uint32_t i) {
  uint32_t keep = length > 8 * i ? length - 8 * i : 0;
  return keep >= 8 ? ~uint64_t(0) : keep == 0 ? 0 : ~uint64_t(0) >> (64 - 8 * keep);
}

Key keyOf(const unsigned char* record) {
  // The 32 bytes from the name's first lie inside the record: loaded as
  // words into registers, those behind the length masked off.
  const uint32_t length = record[1] > 30 ? 30 : record[1];
  uint64_t w0 = wordAt(record + 2) & keptOf(length, 0);
  uint64_t w1 = wordAt(record + 10) & keptOf(length, 1);
  uint64_t w2 = wordAt(record + 18) & keptOf(length, 2);
  uint64_t w3 = wordAt(record + 26) & keptOf(length, 3);
  uint64_t h = (w0 + 0x9E3779B97F4A7C15ull * (length + 1)) * 0xBF58476D1CE4E5B9ull;
  h ^= (w1 + 0x94D049BB133111EBull) * 0xD6E8FEB86659FD93ull;
  h ^= (w2 + 0xA24BAED4963EE407ull) * 0x9FB21C651E98DF25ull;
  h ^= (w3 + 0xC2B2AE3D27D4EB4Full) * 0x165667B19E3779F9ull;
  return Key{{w0, w1, w2, w3}, length, uint32_t(h ^ h >> 32)};
}

// Zeroed memory for `count` items, in large pages where offered. Only the
// pages touched take memory.
template <typename T>
T* zeroed(size_t count) {
  void* p = mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    std::perror("mmap");
    std::exit(1);
  }
  madvise(p, count * sizeof(T), MADV_HUGEPAGE);
  return static_cast<T*>(p);
}

struct Table {
  explicit Table(size_t most) : callers(zeroed<Caller>(most)) {}

  size_t mask = (1 << 12) - 1;
  Slot* slots = zeroed<Slot>(mask + 1);
  Caller* callers;  // room for one per record of the file
  size_t count = 0;

  void grow() {
    Slot* old = slots;
    const size_t oldSize = mask + 1;
    mask = 2 * oldSize - 1;
    slots = zeroed<Slot>(mask + 1);
    for (size_t i = 0; i < oldSize; ++i) {
      const Slot& s = old[i];
      if (s.ref == 0) continue;
      size_t at = s.hash & mask;
      while (slots[at].ref != 0) at = (at + 1) & mask;
      slots[at] = s;
    }
    munmap(old, oldSize * sizeof(Slot));
  }

  // The first slot of the hash, or a free one.
  uint32_t probe(uint32_t hash) const {
    size_t at = hash & mask;
    while (slots[at].ref != 0 && slots[at].hash != hash) at = (at + 1) & mask;
    return uint32_t(at);
  }

  void merge(const unsigned char* record, const Key& k, size_t at) {
    Caller* c = nullptr;
    for (;; at = (at + 1) & mask) {
      Slot& s = slots[at];
      if (s.ref == 0) {
        callers[count] = Caller{{k.w[0], k.w[1], k.w[2], k.w[3]}, k.length, 0, 0, {}};
        s = Slot{k.hash, uint32_t(++count)};
        c = &callers[count - 1];
        break;
      }
      if (s.hash == k.hash) {
        c = &callers[s.ref - 1];
        if (c->length == k.length && std::memcmp(c->name, k.w, sizeof k.w) == 0) break;
      }
    }
    uint32_t seconds = uint32_t(record[166]) | uint32_t(record[167]) << 8 |
                       uint32_t(record[168]) << 16 | uint32_t(record[169]) << 24;
    c->online += seconds;
    c->lasttimeLength = record[63] > 8 ? 8 : record[63];
    std::memcpy(c->lasttime, record + 64, 8);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: merge_floor FILE\n");
    return 2;
  }
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<unsigned char> block(kBlockRecords * kRecord);
  std::vector<Key> keys(kBlockRecords);
  std::vector<uint32_t> first(kBlockRecords);
  Table table(size_t(st.st_size) / kRecord + 1);
  for (off_t at = 0;;) {
    ssize_t got = pread(fd, block.data(), block.size(), at);
    if (got <= 0) break;
    const size_t records = size_t(got) / kRecord;
    if (records == 0) break;
    // Room for the block's new names, so that the slots hinted stay put.
    while (2 * (table.count + records) > table.mask + 1) table.grow();
    // Groups of 16 at three stages, as far apart as the fetches need.
    constexpr size_t kGroup = 16;
    const size_t groups = (records + kGroup - 1) / kGroup;
    for (size_t g = 0; g < groups + 2; ++g) {
      for (size_t r = g * kGroup; g < groups && r < std::min(records, (g + 1) * kGroup); ++r) {
        keys[r] = keyOf(block.data() + r * kRecord);
        __builtin_prefetch(&table.slots[keys[r].hash & table.mask]);
      }
      for (size_t r = (g - 1) * kGroup; g >= 1 && g - 1 < groups &&
                                          r < std::min(records, g * kGroup); ++r) {
        first[r] = table.probe(keys[r].hash);
        uint32_t ref = table.slots[first[r]].ref;
        if (ref != 0) __builtin_prefetch(&table.callers[ref - 1]);
      }
      for (size_t r = (g - 2) * kGroup; g >= 2 && r < std::min(records, (g - 1) * kGroup); ++r)
        table.merge(block.data() + r * kRecord, keys[r], first[r]);
    }
    at += off_t(records * kRecord);
  }
  uint64_t sum = 0;
  for (size_t i = 0; i < table.count; ++i) sum += table.callers[i].online;
  std::printf("%zu names, %llu seconds\n", table.count,
              static_cast<unsigned long long>(sum));
  return 0;
}
