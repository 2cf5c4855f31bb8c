// Merging later stretches of the log against the tree of every record
// before them.
//
// On a board whose callers call often, nearly every name of the log has
// appeared by the end of its first few percent. That share is merged into
// a tree of its own first (the base: read in stretches and combined, see
// combined_tree.h); each later stretch then looks its records' names up in
// the base, which no thread changes meanwhile, and keeps what its calls add
// to a base entry in a small gain of its own: the seconds summed and the
// last-time text of its last call. Only names that the base lacks, and
// over-long names, go into the stretch's own tree. So the threads share
// one copy of the board's names instead of holding a copy each, and a
// thread adds 16 bytes a name to the memory of the run, not a whole entry.
// On a board whose callers keep arriving, the later stretches go in rounds
// (collect_calls.h), each round's records folded into the base before the
// next round's stretches look names up in it.
//
// The gains are added to the base entries in file order, stretch by
// stretch, before the stretches' own trees are combined with the base:
// each base entry then holds what merging the records of its name in file
// order gives, and the stretches' own trees hold the rest.
#ifndef QUILLMAR_STATS_BASE_GAINS_H_
#define QUILLMAR_STATS_BASE_GAINS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "stats/caller_tree.h"

namespace quillmar {

// What one stretch's calls add to one base entry.
struct CallGain {
  uint32_t online = 0;        // seconds, summed with 32-bit wrap-around
  uint8_t lasttimeLength = 0;  // 0: no call of the stretch; else the length + 1
  char lasttime[8];            // the last call's last-time text
};

// One stretch's gains, and room for the records of a group that go into
// the stretch's own tree. A stretch that may call most base entries keeps
// a gain per id of the base (`refs` empty); one of fewer records than a
// quarter of the base's ids keeps only the gains of the ids it calls, in a
// table found
// by the id (`refs[slot]` the id + 1, 0 for a free slot), so that on a
// board of many callers the threads' gains grow with the records they read
// and not with the board. Every gain not taken is zero, and so is every
// gain applyGains() has taken, so that the gains of a round's stretch serve
// the same stretch of the next round.
struct BaseGains {
  std::unique_ptr<CallGain[]> gains;
  size_t capacity = 0;
  // By id: the ids below `count` have a gain each. By table: the slots are
  // `capacity`, a power of two, and `count` of them taken.
  size_t count = 0;
  std::unique_ptr<uint32_t[]> refs;
  int shift = 0;  // 32 - log2(capacity): the slot of an id is its hash >> shift
  // The records of names the base lacks, set aside to merge as a group:
  // room for `othersCapacity` of them.
  std::unique_ptr<unsigned char[]> others;
  size_t othersCapacity = 0;
};

// Sizes `gains`, new or taken by applyGains(), for a stretch of `records`
// records beside `base`, none gained yet. Running out of memory ends the
// run with 203.
void prepareGains(const CallerTree& base, BaseGains& gains, size_t records);

// Merges `count` records lying one after another at `records`, which follow
// every record of `base` in the log: a call of a name that `base` indexes
// goes into `gains`; any other call (a name the base lacks, an over-long
// name) into the stretch's own tree `rest`. `base` is only read. Running
// out of memory ends the run with 203.
void addCallsBesideBase(const CallerTree& base, BaseGains& gains, StretchTree& rest,
                        const unsigned char* records, size_t count);

// Adds every stretch's gains, in the order given (file order), to the
// entries of `base`, and leaves each gain zero, shared out over up to
// `threads` threads when the base has `parallelIds` ids or more. Running
// out of memory ends the run with 203.
void applyGains(CallerTree& base, std::vector<BaseGains>& gains, unsigned threads,
                size_t parallelIds);

}  // namespace quillmar

#endif  // QUILLMAR_STATS_BASE_GAINS_H_
