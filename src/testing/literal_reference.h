// Test-only: the caller tree and the ranking list done step by step as
// described - a real descent for every record, a real walk from the head for
// every insertion - to check the indexed versions against. Quadratic on a
// chain, so only for small inputs; iterative, so any shape works.
#ifndef QUILLMAR_TESTING_LITERAL_REFERENCE_H_
#define QUILLMAR_TESTING_LITERAL_REFERENCE_H_

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "stats/caller_entry.h"
#include "stats/last_call_record.h"

namespace quillmar::literal {

// A caller with the links of the tree (A: smaller names, B: greater) or of
// the list (A: the next entry, B: always empty).
struct Node {
  CallerEntry entry;
  Node* linkA = nullptr;
  Node* linkB = nullptr;
};

struct Tree {
  Node* root = nullptr;
};

struct List {
  Node* head = nullptr;
};

void addCall(Tree& tree, const LastCallRecord& record);
void sumOnline(const Tree& tree, double& total);
// The entries in post-order: link A side, link B side, entry.
std::vector<const CallerEntry*> postOrder(const Tree& tree);
// Copies each entry in post-order into the list by a walk from its head and
// releases the tree entry; the tree is empty afterwards.
void rankCallers(Tree& tree, List& list);
// The first `rows` entries of the list from its head whose names `excluded`
// does not hold (an empty test holds none).
std::vector<const CallerEntry*> topRows(const List& list, size_t rows,
                                        const std::function<bool(std::string_view)>& excluded =
                                            nullptr);
void releaseEntries(List& list);

}  // namespace quillmar::literal

#endif  // QUILLMAR_TESTING_LITERAL_REFERENCE_H_
