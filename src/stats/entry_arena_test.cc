#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "stats/entry_arena.h"

namespace quillmar {
namespace {

constexpr uint32_t kPerArena = 3 * EntryArena::kSegmentEntries + 7;

// Arenas filled in turn take their later segments from the same large
// blocks; each entry stays where it was made, under its id, when the
// arenas are appended, and lives as long as the arena that holds it.
TEST(EntryArena, EntriesStayPutThroughSharedBlocksAndAppends) {
  EntryArena arenas[3];
  std::vector<const CallerEntry*> made[3];
  for (uint32_t i = 0; i < kPerArena; ++i) {
    for (int a = 0; a < 3; ++a) {
      uint32_t id;
      CallerEntry& entry = arenas[a].add(&id);
      ASSERT_EQ(id, EntryArena::idOf(i / EntryArena::kSegmentEntries,
                                     i % EntryArena::kSegmentEntries));
      ASSERT_EQ(&arenas[a].at(id), &entry);
      entry.online = int32_t(a * 1000000 + i);
      made[a].push_back(&entry);
    }
  }
  // Another arena's segments lie in the same blocks, and outlive these.
  EntryArena other;
  std::vector<const CallerEntry*> others;
  for (uint32_t i = 0; i < 2 * EntryArena::kSegmentEntries; ++i) {
    uint32_t id;
    CallerEntry& entry = other.add(&id);
    entry.online = -int32_t(i);
    others.push_back(&entry);
  }

  EntryArena& whole = arenas[0];
  uint32_t shifts[3] = {0, whole.append(std::move(arenas[1])), 0};
  shifts[2] = whole.append(std::move(arenas[2]));
  EXPECT_TRUE(arenas[1].empty() && arenas[2].empty());
  ASSERT_EQ(whole.segmentCount(), 12u);
  for (size_t s = 0; s < whole.segmentCount(); ++s)
    EXPECT_EQ(whole.segmentSize(s), s % 4 == 3 ? 7u : EntryArena::kSegmentEntries) << s;
  for (int a = 0; a < 3; ++a) {
    for (uint32_t i = 0; i < kPerArena; ++i) {
      uint32_t id = EntryArena::idOf(i / EntryArena::kSegmentEntries,
                                     i % EntryArena::kSegmentEntries);
      const CallerEntry& entry = whole.at(shifts[a] + id);
      ASSERT_EQ(&entry, made[a][i]) << a << " " << i;
      ASSERT_EQ(entry.online, int32_t(a * 1000000 + i));
    }
  }
  // More entries go behind the last appended segment.
  uint32_t id;
  whole.add(&id);
  EXPECT_EQ(id, shifts[2] + kPerArena);

  whole.clear();
  EXPECT_TRUE(whole.empty());
  for (uint32_t i = 0; i < others.size(); ++i) {
    ASSERT_EQ(&other.at(i), others[i]);
    ASSERT_EQ(others[i]->online, -int32_t(i));
  }
}

// Arenas filled on threads of their own, as the stretches of a log are,
// take segments of the shared blocks side by side and are released side by
// side; each keeps what was written to it.
// One past the last id, whether the last segment is part-filled or full,
// and of an odd or even place: the gains of a round are sized by it.
TEST(EntryArena, IdLimitIsOnePastTheLastId) {
  const uint32_t n = EntryArena::kSegmentEntries;
  for (uint32_t count : {0u, 1u, n - 1, n, n + 1, 2 * n, 3 * n, 3 * n + 5}) {
    SCOPED_TRACE(count);
    EntryArena arena;
    uint32_t id = 0;
    for (uint32_t i = 0; i < count; ++i) arena.add(&id);
    EXPECT_EQ(arena.idLimit(), count == 0 ? 0 : size_t(id) + 1);
  }
}

// Entries placed unset in bulk, from an empty, a part-filled or a full last
// segment, across segments: their ids follow one another from the one
// returned, each lies where its id says, and entries added after follow.
TEST(EntryArena, EntriesPlacedInBulkFollowOneAnother) {
  const uint32_t n = EntryArena::kSegmentEntries;
  struct Case {
    uint32_t before, bulk;
  } cases[] = {{0, 0}, {0, 5}, {100, 0}, {100, n}, {n, 2 * n + 3}, {n - 1, 1}, {3, 3 * n}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.before) + " then " + std::to_string(c.bulk));
    EntryArena arena;
    uint32_t id = 0;
    for (uint32_t i = 0; i < c.before; ++i) arena.add(&id);
    const uint32_t first = arena.addUnset(c.bulk);
    EXPECT_EQ(first, c.before);
    EXPECT_EQ(arena.idLimit(), size_t(c.before) + c.bulk);
    for (uint32_t k = 0; k < c.bulk; ++k) {
      CallerEntry entry;
      entry.online = int32_t(k);
      arena.at(first + k) = entry;
    }
    for (uint32_t k = 0; k < c.bulk; ++k) {
      ASSERT_EQ(&arena.at(first + k),
                &arena.at(EntryArena::idOf((first + k) / n, (first + k) % n)));
      ASSERT_EQ(arena.at(first + k).online, int32_t(k));
    }
    arena.add(&id);
    EXPECT_EQ(id, c.before + c.bulk);
  }
}

// An arena whose first segment holds few entries: those past it go to a
// second, full segment; entries placed in bulk that do not all fit in the
// limited one start the next segment, their ids following one another;
// entries keep their values, their ids grow, and appended behind another
// arena they stay where they are.
TEST(EntryArena, ALimitedFirstSegmentTakesWhatFitsAndTheRestGoesOn) {
  const uint32_t n = EntryArena::kSegmentEntries;
  struct Case {
    size_t limit;
    uint32_t before, bulk;
  } cases[] = {{0, 0, 0}, {0, 1, 0},  {4, 2, 2},     {4, 2, 3},
               {4, 6, 5}, {4, 4, n + 1}, {n - 1, n, 0}, {n + 9, 3, n}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + ": " + std::to_string(c.before) + " then " +
                 std::to_string(c.bulk));
    const uint32_t limit = uint32_t(std::clamp<size_t>(c.limit, 1, n));
    EntryArena arena;
    arena.limitFirstSegment(c.limit);
    std::vector<uint32_t> ids;
    uint32_t id = 0;
    for (uint32_t i = 0; i < c.before; ++i) {
      arena.add(&id).online = int32_t(i);
      EXPECT_EQ(id, i < limit ? i : n + (i - limit));
      ids.push_back(id);
    }
    const uint32_t first = arena.addUnset(c.bulk);
    if (c.bulk > 0) {
      const bool fits = limit == n || c.before + c.bulk <= limit;
      EXPECT_EQ(first, fits ? c.before : c.before <= limit ? n : n + (c.before - limit));
    }
    for (uint32_t k = 0; k < c.bulk; ++k) {
      CallerEntry entry;
      entry.online = int32_t(c.before + k);
      arena.at(first + k) = entry;
      ids.push_back(first + k);
    }
    arena.add(&id).online = int32_t(ids.size());
    ids.push_back(id);
    for (size_t i = 1; i < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]);
    EXPECT_EQ(arena.idLimit(), size_t(ids.back()) + 1);

    EntryArena whole;
    whole.add(&id).online = -1;
    const uint32_t shift = whole.append(std::move(arena));
    EXPECT_EQ(whole.at(0).online, -1);
    for (size_t i = 0; i < ids.size(); ++i)
      ASSERT_EQ(whole.at(shift + ids[i]).online, int32_t(i)) << "entry " << i;
  }
}

TEST(EntryArena, ThreadedArenasShareBlocksAndKeepTheirEntries) {
  constexpr int kThreads = 4;
  EntryArena arenas[kThreads];
  bool intact[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint32_t id;
      for (uint32_t i = 0; i < kPerArena; ++i) arenas[t].add(&id).online = int32_t(t + 8 * i);
      bool same = true;
      for (uint32_t i = 0; i < kPerArena; ++i) same &= arenas[t].at(i).online == int32_t(t + 8 * i);
      intact[t] = same;
      if (t % 2 == 1) arenas[t].clear();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(intact[t]) << t;
    if (t % 2 == 1) continue;
    for (uint32_t i = 0; i < kPerArena; ++i)
      ASSERT_EQ(arenas[t].at(i).online, int32_t(t + 8 * i)) << t << " " << i;
  }
}

}  // namespace
}  // namespace quillmar
