#include "stats/ranking_list.h"

#include <new>
#include <vector>

#include "failure/fatal.h"
#include "stats/radix_sort.h"

namespace quillmar {

void insertRanked(const CallerEntry& entry, CallerEntry*& place) {
  CallerEntry** at = &place;
  while (*at != nullptr && entry.online <= (*at)->online) at = &(*at)->linkA;
  CallerEntry* copy = new (std::nothrow) CallerEntry(entry);
  if (copy == nullptr) fatalIoFailure(203);
  copy->linkA = *at;
  copy->linkB = nullptr;
  *at = copy;
}

void rankCallers(CallerTree& tree, RankingList& list) {
  // The name index is done with; releasing it first lowers the peak. The
  // entries stay the tree's until they are in the list, so that a failure
  // on the way leaves every entry with an owner.
  tree.index = std::vector<NameSlot>();
  std::vector<uint32_t> visits = treePostOrder(tree);
  std::vector<CallerEntry*>& blocks = tree.entries;

  // A list that already holds entries, in whatever order, gets each entry
  // inserted by a walk from its head.
  if (list.head != nullptr) {
    for (uint32_t position : visits) {
      insertRanked(*blocks[position], list.head);
      delete blocks[position];
      blocks[position] = nullptr;
    }
    tree = CallerTree();
    return;
  }

  // Inserting one by one from the head puts each entry behind every earlier
  // one with as many seconds or more: the result is the visits sorted
  // stably by seconds, descending. The key holds the seconds in its upper
  // half (made unsigned and inverted, so that more comes first) and the
  // entry's position in its lower half, which the stable sort only carries.
  std::vector<uint64_t> ranked(visits.size());
  for (size_t i = 0; i < visits.size(); ++i) {
    uint32_t online = static_cast<uint32_t>(blocks[visits[i]]->online);
    ranked[i] = uint64_t(~(online ^ 0x80000000u)) << 32 | visits[i];
  }
  visits = std::vector<uint32_t>();
  radixSort(ranked, [](uint64_t key) { return key; }, 32);

  // The list is laid into the tree's own blocks in the order they were
  // made: block r receives the entry ranked r. Moving the entries along the
  // cycles of that permutation holds one entry aside per cycle, and the list
  // then runs through memory in order, which makes its walks fast. The lower
  // half of each key tells where block r's entry comes from, and is set to
  // r once it has arrived.
  for (size_t start = 0; start < blocks.size(); ++start) {
    if (static_cast<uint32_t>(ranked[start]) == start) continue;
    CallerEntry aside = *blocks[start];
    size_t r = start;
    for (;;) {
      size_t from = static_cast<uint32_t>(ranked[r]);
      ranked[r] = r;
      if (from == start) {
        *blocks[r] = aside;
        break;
      }
      *blocks[r] = *blocks[from];
      r = from;
    }
  }
  for (size_t r = 0; r < blocks.size(); ++r) {
    blocks[r]->linkA = r + 1 < blocks.size() ? blocks[r + 1] : nullptr;
    blocks[r]->linkB = nullptr;
  }
  list.head = blocks.empty() ? nullptr : blocks[0];
  tree = CallerTree();
}

void releaseEntries(RankingList& list) {
  // Rotating the link A side up into link B turns any shape into a chain
  // along link B that is released from the top: no stack, whatever the
  // depth.
  CallerEntry* at = list.head;
  while (at != nullptr) {
    if (CallerEntry* smaller = at->linkA) {
      at->linkA = smaller->linkB;
      smaller->linkB = at;
      at = smaller;
    } else {
      CallerEntry* next = at->linkB;
      delete at;
      at = next;
    }
  }
  list.head = nullptr;
}

}  // namespace quillmar
