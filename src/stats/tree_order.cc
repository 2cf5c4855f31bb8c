#include "stats/tree_order.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <new>

#include "failure/fatal.h"
#include "stats/radix_sort.h"
#include "stats/short_string.h"
#include "stats/workers.h"

namespace quillmar {
namespace {

// The first 8 bytes of a name as a big-endian number: where two of these
// differ, the names compare the same way. Entries hold zeros behind their
// name's length (caller_tree.cc makes them so), which is what a name
// shorter than 8 bytes is compared as here.
uint64_t namePrefix(const CallerEntry& entry) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | static_cast<unsigned char>(entry.name.bytes[i]);
  return v;
}

// The order of two entries whose first 8 bytes are the same.
bool restBefore(const EntryArena& arena, uint32_t a, uint32_t b) {
  int c = compareShort(arena.at(a).name.view(), arena.at(b).name.view());
  return c != 0 ? c < 0 : a < b;
}

// The stretches of prefixes that the search for an entry's gap is cut in.
constexpr uint64_t kStretches = 65536;

// Twelve bytes, not sixteen: the sort holds two arrays of them.
struct [[gnu::packed, gnu::aligned(4)]] PrefixKey {
  uint64_t prefix;
  uint32_t id;
};

// Sorts the ids into the in-order of the tree: by name, and entries of one
// name (made by over-long names) in order of creation, each later one
// greater.
void sortInOrder(const EntryArena& arena, std::vector<uint32_t>& ids, unsigned threads,
                 size_t parallelItems) {
  const size_t n = ids.size();
  if (n < parallelItems) threads = 1;
  // Sorted by the first 8 bytes, stably, then by the whole name where those
  // tie. The keys are made part by part, side by side: the entries are read
  // in whatever order the ids come.
  std::vector<PrefixKey, UninitializedAllocator<PrefixKey>> keys;
  try {
    keys.resize(n);
  } catch (const std::bad_alloc&) {
    fatalIoFailure(203);
  }
  const size_t parts = threads > 1 ? threads : 1;
  runEach(threads, parts, [&](size_t part) {
    const size_t end = n * (part + 1) / parts;
    for (size_t i = n * part / parts; i < end; ++i)
      keys[i] = PrefixKey{namePrefix(arena.at(ids[i])), ids[i]};
  });
  radixSort(keys, [](const PrefixKey& k) { return k.prefix; }, 0, threads, parallelItems);
  for (auto run = keys.begin(); run != keys.end();) {
    auto end = std::find_if(run, keys.end(),
                            [&](const PrefixKey& k) { return k.prefix != run->prefix; });
    if (end - run > 1) {
      std::sort(run, end, [&](const PrefixKey& a, const PrefixKey& b) {
        return restBefore(arena, a.id, b.id);
      });
    }
    run = end;
  }
  for (size_t i = 0; i < n; ++i) ids[i] = keys[i].id;
}

// `inOrder`, ids in the in-order, put in the order in which the post-order
// of the tree visits them; `gapLeast` as gapLeast() gives it, or empty when
// no other entry lies between any two of them.
std::vector<uint32_t> postOrderAmong(const std::vector<uint32_t>& inOrder,
                                     const std::vector<uint32_t>& gapLeast) {
  // Inserting in order of creation builds the Cartesian tree of the in-order
  // sequence with the id (which grows in creation order) as priority, the
  // smallest at the root. Building it from the in-order with a stack of its
  // right spine pops each entry after all of its descendants, those at link
  // A before those at link B: in post-order.
  //
  // Of the other entries, only what they pop matters: an entry pushed and
  // popped unseen never stops a pop, as every entry beneath it on the
  // stack is older. And what a run of them between two of ours pops is
  // what its oldest pops, the others popping nothing more. A run before
  // the first finds the stack empty, and one after the last pops what the
  // end pops anyway, in the same order: only the runs between count.
  std::vector<uint32_t> order, spine;
  try {
    order.reserve(inOrder.size());
  } catch (const std::bad_alloc&) {
    fatalIoFailure(203);
  }
  auto popAbove = [&](uint32_t id) {
    while (!spine.empty() && spine.back() > id) {
      order.push_back(spine.back());
      spine.pop_back();
    }
  };
  try {
    for (size_t i = 0; i < inOrder.size(); ++i) {
      if (i > 0 && !gapLeast.empty()) popAbove(gapLeast[i]);
      popAbove(inOrder[i]);
      spine.push_back(inOrder[i]);
    }
  } catch (const std::bad_alloc&) {
    fatalIoFailure(203);
  }
  order.insert(order.end(), spine.rbegin(), spine.rend());
  return order;
}

// For each i from 1, the oldest (smallest) id of the tree's other entries
// that lie between inOrder[i - 1] and inOrder[i] in the in-order, where it
// is older than both of them; UINT32_MAX elsewhere. One younger than
// either pops nothing that they do not (postOrderAmong): the one before
// is on top of the stack, and the one after pops all it would, in the
// same order.
std::vector<uint32_t> gapLeast(const CallerTree& tree, const std::vector<uint32_t>& inOrder,
                               unsigned threads, size_t parallelItems) {
  const EntryArena& arena = tree.arena;
  const size_t k = inOrder.size();
  std::vector<uint32_t> least(k, UINT32_MAX);
  if (k < 2) return least;
  if (tree.size < parallelItems) threads = 1;
  const size_t parts = threads > 1 ? threads : 1;
  std::vector<uint64_t> prefixes(k);
  std::vector<std::vector<uint32_t>> found(parts);
  std::vector<size_t> open;  // the gaps not yet settled
  try {
    for (size_t i = 0; i < k; ++i) prefixes[i] = namePrefix(arena.at(inOrder[i]));
    for (auto& part : found) part.assign(k, UINT32_MAX);
    for (size_t i = 1; i < k; ++i) open.push_back(i);
  } catch (const std::bad_alloc&) {
    fatalIoFailure(203);
  }
  auto bound = [&](size_t gap) { return std::min(inOrder[gap - 1], inOrder[gap]); };

  // Where each of up to 65536 equal stretches of the prefixes from the
  // first to the last of `inOrder` begins among them: most entries fall in
  // a stretch with none of `inOrder`, and are placed with one look. A tree
  // of few entries takes no more stretches than it has entries, so that a
  // small board does not pay for a table it cannot fill.
  const uint64_t low = prefixes.front(), high = prefixes.back();
  const uint64_t most = std::min<uint64_t>(kStretches, std::bit_ceil(uint64_t(tree.size)));
  int shift = 0;
  while (((high - low) >> shift) >= most) ++shift;
  const size_t stretches = size_t((high - low) >> shift) + 1;
  std::vector<uint32_t> starts;
  try {
    starts.resize(stretches + 1);
  } catch (const std::bad_alloc&) {
    fatalIoFailure(203);
  }
  for (size_t b = 0, c = 0; b <= stretches; ++b) {
    while (c < k && ((prefixes[c] - low) >> shift) < b) ++c;
    starts[b] = uint32_t(c);
  }

  // The entries are searched for in creation order, in rounds of a few
  // segments a part, twice as many each round: the first entry a part
  // finds in a gap is its oldest there, and a gap is settled once an entry
  // is found in it or the walk has passed the older of its ends, since
  // only an entry older than both counts. On a board of names in no order
  // every gap has an entry early in the walk, which then ends long before
  // the tree does, after a few rounds. A round goes no further than the
  // last entry that could still settle a gap left open (one older than
  // both of its ends), and is shared out evenly: on a board of two million
  // callers who call once, the last gap left open settled at a million
  // entries, where twice as many each round went on to 1.8 million.
  const size_t segments = arena.segmentCount();
  for (size_t round = 0, each = 1; !open.empty(); each *= 2) {
    uint32_t reach = 0;
    for (size_t gap : open) reach = std::max(reach, bound(gap));
    const size_t limit = std::min(
        segments, (size_t(reach) + EntryArena::kSegmentEntries - 1) >> EntryArena::kSegmentBits);
    if (round >= limit) break;
    const size_t end = std::min(limit, round + parts * each);
    runEach(threads, parts, [&](size_t part) {
      std::vector<uint32_t>& mine = found[part];
      const size_t last = round + (end - round) * (part + 1) / parts;
      for (size_t s = round + (end - round) * part / parts; s < last; ++s) {
        for (uint32_t i = 0; i < arena.segmentSize(s); ++i) {
          const uint32_t id = EntryArena::idOf(s, i);
          const CallerEntry& entry = arena.at(id);
          if (!inTree(entry)) continue;
          // The first of `inOrder` that does not stand before the entry: a
          // search on the first 8 bytes in its stretch, then among those
          // that share them. Before the first or after the last, it lies
          // in no gap that counts.
          const uint64_t prefix = namePrefix(entry);
          if (prefix < low || prefix > high) continue;
          const size_t b = size_t((prefix - low) >> shift);
          auto from = std::lower_bound(prefixes.begin() + starts[b],
                                       prefixes.begin() + starts[b + 1], prefix);
          auto to = std::upper_bound(from, prefixes.begin() + starts[b + 1], prefix);
          size_t at = size_t(from - prefixes.begin());
          at = size_t(std::partition_point(inOrder.begin() + at,
                                           inOrder.begin() + (to - prefixes.begin()),
                                           [&](uint32_t c) { return restBefore(arena, c, id); }) -
                      inOrder.begin());
          if (at == 0 || at == k || inOrder[at] == id || mine[at] != UINT32_MAX) continue;
          if (id < bound(at)) mine[at] = id;
        }
      }
    });
    const size_t walked = end << EntryArena::kSegmentBits;
    std::erase_if(open, [&](size_t gap) {
      for (const auto& part : found) least[gap] = std::min(least[gap], part[gap]);
      return least[gap] != UINT32_MAX || bound(gap) <= walked;
    });
    round = end;
  }
  return least;
}

}  // namespace

std::vector<uint32_t> postOrderOf(const CallerTree& tree, std::vector<uint32_t> ids,
                                  unsigned threads, size_t parallelItems) {
  sortInOrder(tree.arena, ids, threads, parallelItems);
  // All of the tree: no other entry lies between any two.
  std::vector<uint32_t> least;
  if (ids.size() != tree.size) least = gapLeast(tree, ids, threads, parallelItems);
  return postOrderAmong(ids, least);
}

std::vector<uint32_t> treePostOrder(const CallerTree& tree, unsigned threads,
                                    size_t parallelItems) {
  const EntryArena& arena = tree.arena;
  if (tree.size < parallelItems) threads = 1;
  // The ids of the tree, made segment by segment, side by side: first how many entries of each segment belong to the tree, then
  // the ids in place.
  size_t segments = arena.segmentCount();
  std::vector<size_t> place(segments + 1, 0);
  std::vector<uint32_t> ids;
  try {
    ids.resize(tree.size);
  } catch (const std::bad_alloc&) {
    fatalIoFailure(203);
  }
  auto live = [&](size_t s, uint32_t i) { return inTree(arena.at(EntryArena::idOf(s, i))); };
  runEach(threads, segments, [&](size_t s) {
    size_t n = 0;
    for (uint32_t i = 0; i < arena.segmentSize(s); ++i) n += live(s, i);
    place[s + 1] = n;
  });
  for (size_t s = 0; s < segments; ++s) place[s + 1] += place[s];
  runEach(threads, segments, [&](size_t s) {
    size_t at = place[s];
    for (uint32_t i = 0; i < arena.segmentSize(s); ++i)
      if (live(s, i)) ids[at++] = EntryArena::idOf(s, i);
  });
  return postOrderOf(tree, std::move(ids), threads, parallelItems);
}

double sumOnline(const CallerTree& tree) {
  // Every entry's seconds are at most 2^31 in magnitude: with at most 2^22
  // entries every partial sum is an integer of at most 2^53 in magnitude,
  // so every addition is exact, their order does not matter, and the exact
  // sum is the result. With more the roundings may depend on the order, and
  // the walk is made.
  if (tree.size <= (size_t(1) << 22)) return static_cast<double>(tree.onlineSum);
  double total = 0.0;
  for (uint32_t id : treePostOrder(tree)) total += static_cast<double>(tree.arena.at(id).online);
  return total;
}

// The ranking of the callers.
namespace {

// The walks over the entries go in parts of whole segments, one part per
// thread, each in creation order.
struct Parts {
  size_t segments;
  size_t count;
  size_t first(size_t part) const { return segments * part / count; }
};

template <typename Visit>
void visitPart(const EntryArena& arena, const Parts& parts, size_t part, Visit visit) {
  for (size_t s = parts.first(part), end = parts.first(part + 1); s < end; ++s) {
    for (uint32_t i = 0; i < arena.segmentSize(s); ++i) {
      const uint32_t id = EntryArena::idOf(s, i);
      const CallerEntry& entry = arena.at(id);
      if (inTree(entry) && !visit(id, entry)) return;
    }
  }
}

bool leftOut(const NameTest& excluded, const CallerEntry& entry) {
  return excluded && excluded(entry.name.view());
}

// The ids in the order of the ranking: more seconds first, and equal
// seconds in the order they come in. Sorted on keys of the seconds, made
// unsigned and inverted so that more comes first, and the place, rather
// than stably: a stable sort takes its buffer from the heap quietly, and
// does without when there is none.
void rankBySeconds(const CallerTree& tree, std::vector<uint32_t>& ids) {
  std::vector<uint64_t> keys;
  try {
    keys.resize(ids.size());
  } catch (const std::bad_alloc&) {
    fatalIoFailure(203);
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    uint32_t seconds = static_cast<uint32_t>(tree.arena.at(ids[i]).online) ^ 0x80000000u;
    keys[i] = uint64_t(~seconds) << 32 | i;
  }
  std::sort(keys.begin(), keys.end());
  std::vector<uint32_t> ranked = ids;
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = ranked[uint32_t(keys[i])];
}

}  // namespace

std::vector<const CallerEntry*> topCallers(CallerTree& tree, size_t rows,
                                           const NameTest& excluded, unsigned threads,
                                           const StatsLimits& limits) {
  std::vector<const CallerEntry*> top;
  if (rows == 0 || tree.size == 0) return top;
  const EntryArena& arena = tree.arena;
  if (tree.size < limits.parallelSortItems) threads = 1;
  const Parts parts{arena.segmentCount(), threads > 1 ? threads : 1};

  // The rows go to callers of at least `least` seconds, the most seconds
  // that `rows` callers not left out have: found from each part's most,
  // kept as a heap with the fewest on top. The same walk keeps the callers
  // who had at least the heap's fewest when it met them: the fewest only
  // grow, and never above `least`, so every caller of `least` or more is
  // among them. When they have doubled, those below the fewest go; when
  // more than the part's share of `limits.topCandidates` are left, the
  // part keeps none, and every caller is put in order (below), as when
  // that many candidates are found. Only a caller kept, or one who would
  // enter the heap, is tested against the names left out.
  const size_t mostCandidates = limits.topCandidates;
  const size_t partCandidates = (mostCandidates + parts.count - 1) / parts.count;
  struct Part {
    std::vector<int32_t> heap;
    std::vector<uint32_t> met;
    bool tooMany = false;
  };
  std::vector<Part> found(parts.count);
  runEach(threads, parts.count, [&](size_t part) {
    std::vector<int32_t>& heap = found[part].heap;
    std::vector<uint32_t>& met = found[part].met;
    bool& tooMany = found[part].tooMany;
    size_t pruneAt = 2 * rows;
    try {
      heap.reserve(rows + 1);
      visitPart(arena, parts, part, [&](uint32_t id, const CallerEntry& entry) {
        const bool full = heap.size() == rows;
        if (full && entry.online < heap.front()) return true;
        const bool enters = !full || entry.online > heap.front();
        if ((tooMany && !enters) || leftOut(excluded, entry)) return true;
        if (!tooMany) met.push_back(id);
        if (enters) {
          heap.push_back(entry.online);
          std::push_heap(heap.begin(), heap.end(), std::greater<int32_t>());
          if (heap.size() > rows) {
            std::pop_heap(heap.begin(), heap.end(), std::greater<int32_t>());
            heap.pop_back();
          }
        }
        if (!tooMany && met.size() == pruneAt) {
          std::erase_if(met, [&](uint32_t m) { return arena.at(m).online < heap.front(); });
          pruneAt = 2 * std::max(met.size(), rows);
          if (met.size() > partCandidates) {
            tooMany = true;
            met = std::vector<uint32_t>();
          }
        }
        return true;
      });
    } catch (const std::bad_alloc&) {
      fatalIoFailure(203);
    }
  });
  std::vector<int32_t> all;
  for (const Part& p : found) all.insert(all.end(), p.heap.begin(), p.heap.end());
  int32_t least = INT32_MIN;
  if (all.size() >= rows) {
    std::nth_element(all.begin(), all.begin() + std::ptrdiff_t(rows - 1), all.end(),
                     std::greater<int32_t>());
    least = all[rows - 1];
  }
  // Of the callers not left out, fewer than `rows` have more than `least`.
  const size_t above = size_t(std::count_if(all.begin(), all.end(),
                                             [&](int32_t s) { return s > least; }));

  // The candidates: every caller not left out with at least `least`
  // seconds. Their order in the ranking is their post-order, once they are
  // ranked by seconds; unless so many tie at `least` that putting every
  // caller in order costs less.
  size_t candidates = 0;
  bool tooMany = false;
  for (Part& p : found) {
    std::erase_if(p.met, [&](uint32_t id) { return arena.at(id).online < least; });
    candidates += p.met.size();
    tooMany = tooMany || p.tooMany;
  }

  std::vector<uint32_t> ranked;
  if (!tooMany && candidates <= mostCandidates) {
    try {
      ranked.reserve(candidates);
    } catch (const std::bad_alloc&) {
      fatalIoFailure(203);
    }
    for (const Part& p : found) ranked.insert(ranked.end(), p.met.begin(), p.met.end());
    found = {};
    ranked = postOrderOf(tree, std::move(ranked), threads, limits.parallelSortItems);
  } else {
    // Every caller in post-order, and the candidates taken from it until
    // the rows are certain: every caller above `least`, and enough of
    // those tied at it. The name index is done with, and the sort takes
    // about as much: releasing it first lowers the peak. Otherwise it goes
    // with the tree at the end of the run: the search holds little, and on
    // a board of two million callers freeing the index took some 5 ms of
    // the ranking at 14 threads.
    found = {};
    tree.index = std::vector<NameIndex>();
    size_t tied = 0;
    for (uint32_t id : treePostOrder(tree, threads, limits.parallelSortItems)) {
      const CallerEntry& entry = arena.at(id);
      if (entry.online < least || (entry.online == least && tied + above >= rows) ||
          leftOut(excluded, entry))
        continue;
      tied += entry.online == least;
      ranked.push_back(id);
      if (ranked.size() == rows) break;
    }
  }
  rankBySeconds(tree, ranked);
  ranked.resize(std::min(ranked.size(), rows));
  for (uint32_t id : ranked) top.push_back(&arena.at(id));
  return top;
}

}  // namespace quillmar
