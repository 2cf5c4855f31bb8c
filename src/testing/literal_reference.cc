#include "testing/literal_reference.h"

#include "stats/short_string.h"

namespace quillmar::literal {
namespace {

// Visits the subtree in post-order with an explicit stack. The next entry is
// taken before `visit` runs, so `visit` may release the entry.
template <typename Visit>
void walkPostOrder(CallerEntry* root, Visit visit) {
  std::vector<CallerEntry*> stack;
  CallerEntry* previous = nullptr;
  CallerEntry* at = root;
  while (at != nullptr || !stack.empty()) {
    if (at != nullptr) {
      stack.push_back(at);
      at = at->linkA;
      continue;
    }
    CallerEntry* top = stack.back();
    if (top->linkB != nullptr && top->linkB != previous) {
      at = top->linkB;
    } else {
      stack.pop_back();
      previous = top;
      visit(top);
    }
  }
}

void insertFromHead(const CallerEntry& entry, CallerEntry*& place) {
  CallerEntry** at = &place;
  while (*at != nullptr && !(entry.online > (*at)->online)) at = &(*at)->linkA;
  CallerEntry* copy = new CallerEntry(entry);
  copy->linkA = *at;
  copy->linkB = nullptr;
  *at = copy;
}

}  // namespace

void addCall(Tree& tree, const LastCallRecord& record) {
  // The record's name at the length its length byte gives; the bytes beyond
  // the 30 stored never take part, as no entry's name reaches them.
  std::string_view name = recordName(record);
  size_t length = recordNameLength(record);
  CallerEntry** at = &tree.root;
  while (*at != nullptr) {
    CallerEntry* entry = *at;
    std::string_view other = entry->name.view();
    int c = compareShort(name.substr(0, std::min(length, other.size())),
                         other.substr(0, std::min(length, other.size())));
    if (c == 0) c = length < other.size() ? -1 : (length > other.size() ? 1 : 0);
    if (c == 0) {
      entry->online = static_cast<int32_t>(static_cast<uint32_t>(entry->online) +
                                           static_cast<uint32_t>(recordOnline(record)));
      entry->lasttime.assign(recordLasttime(record));
      return;
    }
    at = c < 0 ? &entry->linkA : &entry->linkB;
  }
  CallerEntry* entry = new CallerEntry;
  entry->name.assign(name);
  entry->location.assign(recordLocation(record));
  entry->online = recordOnline(record);
  entry->lasttime.assign(recordLasttime(record));
  *at = entry;
}

void sumOnline(const Tree& tree, double& total) {
  walkPostOrder(tree.root, [&](CallerEntry* entry) {
    total = total + static_cast<double>(entry->online);
  });
}

std::vector<const CallerEntry*> postOrder(const Tree& tree) {
  std::vector<const CallerEntry*> order;
  walkPostOrder(tree.root, [&](CallerEntry* entry) { order.push_back(entry); });
  return order;
}

void rankCallers(Tree& tree, RankingList& list) {
  walkPostOrder(tree.root, [&](CallerEntry* entry) {
    insertFromHead(*entry, list.head);
    delete entry;
  });
  tree.root = nullptr;
}

void releaseEntries(RankingList& list) {
  std::vector<CallerEntry*> pending;
  if (list.head != nullptr) pending.push_back(list.head);
  while (!pending.empty()) {
    CallerEntry* entry = pending.back();
    pending.pop_back();
    if (entry->linkA != nullptr) pending.push_back(entry->linkA);
    if (entry->linkB != nullptr) pending.push_back(entry->linkB);
    delete entry;
  }
  list.head = nullptr;
}

}  // namespace quillmar::literal
