// Merging a round's stretches of the log against the tree of every record
// of the rounds before them (the whole).
//
// On a board whose callers call often, nearly every name of the log has
// appeared by the end of its first few percent: the first round, read in
// stretches and combined (combined_tree.h). Each stretch of a later round
// then looks its records' names up in the whole, which no thread changes
// meanwhile, and keeps what its calls add to an entry of the whole in a
// small gain of its own: the seconds summed and the last-time text of its
// last call. Only names that the whole lacks, and over-long names, go into
// the stretch's own tree. So the threads share one copy of the board's
// names instead of holding a copy each, and a thread adds 16 bytes a name
// to the memory of the run, not a whole entry. On a board whose callers
// keep arriving, the rounds go on (collect_calls.h), each round's records
// folded into the whole before the next round's stretches look names up in
// it.
//
// The gains are added to the entries of the whole in file order, stretch by
// stretch, before the stretches' own trees are combined with it: each entry
// of the whole then holds what merging the records of its name in file
// order gives, and the stretches' own trees hold the rest.
#ifndef QUILLMAR_STATS_STRETCH_GAINS_H_
#define QUILLMAR_STATS_STRETCH_GAINS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "stats/caller_tree.h"

namespace quillmar {

// What one stretch's calls add to one entry of the whole.
struct CallGain {
  uint32_t online = 0;        // seconds, summed with 32-bit wrap-around
  uint8_t lasttimeLength = 0;  // 0: no call of the stretch; else the length + 1
  char lasttime[8];            // the last call's last-time text
};

// One stretch's gains, and room for the records of a group that go into
// the stretch's own tree. A stretch that may call most entries of the
// whole keeps a gain per id of the whole (`refs` empty); one of fewer
// records than a quarter of the whole's ids keeps only the gains of the
// ids it calls, in a table found by the id (`refs[slot]` the id + 1, 0
// for a free slot), so that on a board of many callers the threads' gains
// grow with the records they read and not with the board. Every gain not taken is zero, and so is every
// gain applyGains() has taken, so that the gains of a round's stretch serve
// the same stretch of the next round.
struct StretchGains {
  std::unique_ptr<CallGain[]> gains;
  size_t capacity = 0;
  // By id: the ids below `count` have a gain each. By table: the slots are
  // `capacity`, a power of two, and `count` of them taken.
  size_t count = 0;
  std::unique_ptr<uint32_t[]> refs;
  int shift = 0;  // 32 - log2(capacity): the slot of an id is its hash >> shift
  // The records of names the whole lacks, set aside to merge as a group:
  // room for `othersCapacity` of them.
  std::unique_ptr<unsigned char[]> others;
  size_t othersCapacity = 0;
};

// Sizes `gains`, new or taken by applyGains(), for a stretch of `records`
// records beside `whole`, none gained yet. Running out of memory ends the
// run with 203.
void prepareGains(const CallerTree& whole, StretchGains& gains, size_t records);

// Merges `count` records lying one after another at `records`, which follow
// every record of `whole` in the log: a call of a name that `whole`
// indexes goes into `gains`; any other call (a name the whole lacks, an
// over-long name) into the stretch's own tree `rest`. `whole` is only
// read. Running out of memory ends the run with 203.
void addCallsBeside(const CallerTree& whole, StretchGains& gains, StretchTree& rest,
                    const unsigned char* records, size_t count);

// Adds every stretch's gains, in the order given (file order), to the
// entries of `whole`, and leaves each gain zero, shared out over up to
// `threads` threads when the whole has `parallelIds` ids or more. Running
// out of memory ends the run with 203.
void applyGains(CallerTree& whole, std::vector<StretchGains>& gains, unsigned threads,
                size_t parallelIds);

}  // namespace quillmar

#endif  // QUILLMAR_STATS_STRETCH_GAINS_H_
