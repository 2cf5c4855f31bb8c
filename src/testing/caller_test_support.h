// Test-only helpers for the caller tree and its ranking: logs written as
// short tables of calls, and entries described as text.
#ifndef QUILLMAR_TESTING_CALLER_TEST_SUPPORT_H_
#define QUILLMAR_TESTING_CALLER_TEST_SUPPORT_H_

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "stats/caller_entry.h"
#include "stats/caller_tree.h"
#include "stats/last_call_record.h"
#include "stats/tree_order.h"
#include "testing/test_board.h"

namespace quillmar {

// One call of a log. A name length of -1 stores the name's own length.
struct Call {
  std::string name;
  int32_t online = 0;
  std::string location = "somewhere";
  std::string lasttime = "12:00:00";
  int nameLength = -1;
};

inline LastCallRecord toRecord(const Call& call) {
  std::string bytes = makeRecord(call.name, call.location, call.online,
                                 call.lasttime, call.nameLength);
  LastCallRecord record;
  std::memcpy(record.bytes, bytes.data(), sizeof record.bytes);
  return record;
}

// "name online" of an entry.
inline std::string brief(const CallerEntry& entry) {
  return std::string(entry.name.view()) + " " + std::to_string(entry.online);
}

// Every field but the links, for comparing entries of two builds.
inline std::string fields(const CallerEntry& entry) {
  // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) about
  // operator+ on a literal.
  std::string text = "[";
  text += entry.name.view();
  text += "|";
  text += entry.location.view();
  text += "|";
  text += std::to_string(entry.online);
  text += "|";
  text += entry.lasttime.view();
  text += "]";
  return text;
}

// The entries in their order, as "Fay 300, Al 60".
template <typename Entries>
std::string describeEntries(const Entries& entries) {
  std::string text;
  for (const CallerEntry* e : entries) {
    if (!text.empty()) text += ", ";
    text += brief(*e);
  }
  return text;
}

// The tree's entries in its post-order.
inline std::vector<const CallerEntry*> postOrderEntries(const CallerTree& tree) {
  std::vector<const CallerEntry*> entries;
  for (uint32_t id : treePostOrder(tree)) entries.push_back(&tree.arena.at(id));
  return entries;
}

// The tree's entries in creation order.
inline std::vector<const CallerEntry*> createdEntries(const CallerTree& tree) {
  std::vector<const CallerEntry*> entries;
  for (size_t s = 0; s < tree.arena.segmentCount(); ++s) {
    for (uint32_t i = 0; i < tree.arena.segmentSize(s); ++i) {
      const CallerEntry& entry = tree.arena.at(EntryArena::idOf(s, i));
      if (inTree(entry)) entries.push_back(&entry);
    }
  }
  return entries;
}

}  // namespace quillmar

#endif  // QUILLMAR_TESTING_CALLER_TEST_SUPPORT_H_
