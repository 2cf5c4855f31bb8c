#include "stats/ranking_list.h"

#include <new>
#include <vector>

#include "failure/fatal.h"
#include "stats/radix_sort.h"
#include "stats/workers.h"

namespace quillmar {
namespace {

// How many entries ahead the walks over the ranking hint the next entry.
constexpr size_t kAhead = 16;

// A caller's key in the sort of the ranking: the seconds in the upper half,
// made unsigned and inverted so that more comes first, and the entry's id
// in the lower half, which the sort carries but does not look at.
constexpr int kSecondsBit = 32;
uint64_t rankingKey(int32_t online, uint32_t id) {
  return uint64_t(~(static_cast<uint32_t>(online) ^ 0x80000000u)) << kSecondsBit | id;
}

}  // namespace

void rankCallers(CallerTree& tree, RankingList& list, unsigned threads,
                 const StatsLimits& limits) {
  const size_t parallelItems = limits.parallelSortItems;
  if (tree.size < parallelItems) threads = 1;
  // The name index is done with; releasing it first lowers the peak. The
  // entries stay the tree's until they are in the list, so that a failure
  // on the way leaves every entry with an owner.
  tree.index = std::vector<NameIndex>();
  // The order of the ranking (see the header) in two steps: the keys are
  // laid out in the post-order of the tree, then sorted stably on the
  // seconds alone, so that equal seconds keep the post-order.
  std::vector<uint32_t> visits = treePostOrder(tree, threads, parallelItems);

  // The visits go in stretches, one per thread, so that the entries, which
  // the visits reach in no order of memory, are read and linked side by
  // side.
  const size_t n = visits.size();
  const size_t stretches = threads > 1 ? threads : 1;
  auto first = [&](size_t stretch) { return n * stretch / stretches; };
  std::vector<uint64_t> ranked;
  try {
    ranked.resize(n);
  } catch (const std::bad_alloc&) {
    fatalIoFailure(203);
  }
  runEach(threads, stretches, [&](size_t stretch) {
    const size_t end = first(stretch + 1);  // taken once, as the stores could move it
    for (size_t i = first(stretch); i < end; ++i) {
      // The visits reach the entries in no order of memory: a hint to
      // fetch one some places ahead keeps several coming at once.
      if (i + kAhead < end) __builtin_prefetch(&tree.arena.at(visits[i + kAhead]).online);
      ranked[i] = rankingKey(tree.arena.at(visits[i]).online, visits[i]);
    }
  });
  visits = std::vector<uint32_t>();
  // Stable, and on the bits of the seconds only: ties stay in post-order.
  radixSort(ranked, [](uint64_t key) { return key; }, kSecondsBit, threads, parallelItems);

  // The entries are linked where they lie; the bulletin reads only the
  // first few, so nothing is gained by laying the list out in order.
  runEach(threads, stretches, [&](size_t stretch) {
    const size_t end = first(stretch + 1);
    for (size_t r = first(stretch); r < end; ++r) {
      if (r + kAhead < end)
        __builtin_prefetch(&tree.arena.at(static_cast<uint32_t>(ranked[r + kAhead])).linkA, 1);
      CallerEntry& entry = tree.arena.at(static_cast<uint32_t>(ranked[r]));
      entry.linkA = r + 1 < n ? &tree.arena.at(static_cast<uint32_t>(ranked[r + 1])) : nullptr;
      entry.linkB = nullptr;
    }
  });
  list.head = n == 0 ? nullptr : &tree.arena.at(static_cast<uint32_t>(ranked[0]));
  list.arena = std::move(tree.arena);
  tree = CallerTree();
}

void releaseEntries(RankingList& list) {
  list.arena.clear();
  list.head = nullptr;
}

}  // namespace quillmar
