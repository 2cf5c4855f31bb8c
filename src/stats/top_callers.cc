#include "stats/top_callers.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>

#include "failure/fatal.h"
#include "stats/tree_order.h"
#include "stats/workers.h"

namespace quillmar {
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
