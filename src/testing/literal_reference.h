// Test-only: the caller tree and the ranking list done step by step as
// described - a real descent for every record, a real walk from the head for
// every insertion - to check the indexed versions against. Quadratic on a
// chain, so only for small inputs; iterative, so any shape works.
#ifndef QUILLMAR_TESTING_LITERAL_REFERENCE_H_
#define QUILLMAR_TESTING_LITERAL_REFERENCE_H_

#include <vector>

#include "stats/caller_entry.h"
#include "stats/ranking_list.h"
#include "stats/last_call_record.h"

namespace quillmar::literal {

struct Tree {
  CallerEntry* root = nullptr;
};

void addCall(Tree& tree, const LastCallRecord& record);
void sumOnline(const Tree& tree, double& total);
// The entries in post-order: link A side, link B side, entry.
std::vector<const CallerEntry*> postOrder(const Tree& tree);
// Copies each entry in post-order into the list by a walk from its head and
// releases the tree entry; the tree is empty afterwards.
void rankCallers(Tree& tree, RankingList& list);
void releaseEntries(RankingList& list);

}  // namespace quillmar::literal

#endif  // QUILLMAR_TESTING_LITERAL_REFERENCE_H_
