/*
 * Builds a binary tree of callers ordered by name, then turns it into a linked list ordered by
 * `online`, greatest first. addCall() fills the tree; sumOnline(), postOrder() and rankCallers()
 * share one post-order walk, and the last of them empties the tree, so the other two must run
 * before it. topRows() reads the list until releaseEntries() frees it.
 */
#include "testing/literal_reference.h"

#include "stats/short_string.h"

namespace quillmar::literal {
namespace {

// Visits the subtree in post-order with an explicit stack. The next entry is
// taken before `visit` runs, so `visit` may release the entry.
template <typename Visit>
void walkPostOrder(Node* root, Visit visit) {
  std::vector<Node*> stack;
  Node* previous = nullptr;
  Node* at = root;
  while (at != nullptr || !stack.empty()) {
    if (at != nullptr) {
      stack.push_back(at);
      at = at->linkA;
      continue;
    }
    Node* top = stack.back();
    // `previous` shows that the B side was just finished; without that test the walk would enter
    // the same B side again and never end.
    if (top->linkB != nullptr && top->linkB != previous) {
      at = top->linkB;
    } else {
      stack.pop_back();
      previous = top;
      visit(top);
    }
  }
}

// Stops at the first entry with a smaller `online`, so equal ones stay in order of insertion: a 5
// put into 9, 5, 2 lands between 5 and 2.
void insertFromHead(const CallerEntry& entry, Node*& place) {
  Node** at = &place;
  while (*at != nullptr && !(entry.online > (*at)->entry.online)) at = &(*at)->linkA;
  Node* copy = new Node{entry};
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
  Node** at = &tree.root;
  while (*at != nullptr) {
    CallerEntry* entry = &(*at)->entry;
    std::string_view other = entry->name.view();
    int c = compareShort(name.substr(0, std::min(length, other.size())),
                         other.substr(0, std::min(length, other.size())));
    // When the common part is equal, the shorter name is the smaller. A length byte of 40 over 30
    // equal characters therefore counts as greater, not as the same name.
    if (c == 0) c = length < other.size() ? -1 : (length > other.size() ? 1 : 0);
    if (c == 0) {
      // Added as unsigned so that the sum wraps (2147483647 + 1 gives -2147483648); signed
      // overflow would be undefined.
      entry->online = static_cast<int32_t>(static_cast<uint32_t>(entry->online) +
                                           static_cast<uint32_t>(recordOnline(record)));
      // A repeated caller takes the newest time but keeps the location of the first record.
      entry->lasttime.assign(recordLasttime(record));
      return;
    }
    at = c < 0 ? &(*at)->linkA : &(*at)->linkB;
  }
  Node* node = new Node;
  CallerEntry* entry = &node->entry;
  entry->name.assign(name);
  entry->location.assign(recordLocation(record));
  entry->online = recordOnline(record);
  entry->lasttime.assign(recordLasttime(record));
  *at = node;
}

void sumOnline(const Tree& tree, double& total) {
  walkPostOrder(tree.root, [&](Node* node) {
    total = total + static_cast<double>(node->entry.online);
  });
}

std::vector<const CallerEntry*> postOrder(const Tree& tree) {
  std::vector<const CallerEntry*> order;
  walkPostOrder(tree.root, [&](Node* node) { order.push_back(&node->entry); });
  return order;
}

void rankCallers(Tree& tree, List& list) {
  walkPostOrder(tree.root, [&](Node* node) {
    insertFromHead(node->entry, list.head);
    delete node;
  });
  tree.root = nullptr;
}

// Excluded entries use up no row. The pointers lead into the list and end with releaseEntries().
std::vector<const CallerEntry*> topRows(const List& list, size_t rows,
                                        const std::function<bool(std::string_view)>& excluded) {
  std::vector<const CallerEntry*> top;
  for (const Node* at = list.head; at != nullptr && top.size() < rows; at = at->linkA)
    if (!excluded || !excluded(at->entry.name.view())) top.push_back(&at->entry);
  return top;
}

void releaseEntries(List& list) {
  std::vector<Node*> pending;
  if (list.head != nullptr) pending.push_back(list.head);
  while (!pending.empty()) {
    Node* entry = pending.back();
    pending.pop_back();
    if (entry->linkA != nullptr) pending.push_back(entry->linkA);
    if (entry->linkB != nullptr) pending.push_back(entry->linkB);
    delete entry;
  }
  list.head = nullptr;
}

}  // namespace quillmar::literal
