#include "stats/tree_order.h"

#include <algorithm>
#include <bit>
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
  std::vector<PrefixKey> keys;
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
  // is found in it or the walk has passed both of its ends. On a board of
  // names in no order every gap has an entry early in the walk, which then
  // ends long before the tree does, after a few rounds.
  const size_t segments = arena.segmentCount();
  for (size_t round = 0, each = 1; round < segments && !open.empty(); round += parts * each,
              each *= 2) {
    runEach(threads, parts, [&](size_t part) {
      std::vector<uint32_t>& mine = found[part];
      const size_t last = std::min(segments, round + (part + 1) * each);
      for (size_t s = round + part * each; s < last; ++s) {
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
    const size_t walked = std::min(segments, round + parts * each) << EntryArena::kSegmentBits;
    std::erase_if(open, [&](size_t gap) {
      for (const auto& part : found) least[gap] = std::min(least[gap], part[gap]);
      return least[gap] != UINT32_MAX || bound(gap) <= walked;
    });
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

}  // namespace quillmar
