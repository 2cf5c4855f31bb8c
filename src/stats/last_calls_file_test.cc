/*
 * Runs the log reader against a fake platform whose file contents and failing steps are set by the
 * tests. readAll() opens the log, asks atLogEnd() before each readLastCall() and turns a thrown
 * RunEnd into a number to compare. Tests that inspect one record, or change the file between two
 * calls, make those calls themselves. A record takes 170 bytes, so a log's length divided by 170
 * gives the whole records, and a remainder means a broken tail.
 */
#include "stats/last_calls_file.h"

#include <gtest/gtest.h>

#include "failure/fatal.h"
#include "testing/fake_platform.h"
#include "testing/test_board.h"

namespace quillmar {
namespace {

// Must match the name that openLastCalls() joins from readAll()'s default directory "D".
const char kLog[] = "D\\Lastcall.Dat";

// Reads the log as the run does; returns the names read and the failure
// number that ended the reading (0 when the log ended well).
struct Reading {
  std::vector<std::string> names;
  int failure = 0;
};

Reading readAll(FakePlatform& platform, std::string_view directory = "D") {
  Reading reading;
  try {
    LastCallsFile log = openLastCalls(platform, directory);
    const LastCallRecord* record;
    // Null is a good end too: the log was cut back to a record's start after atLogEnd() had still
    // seen more.
    while (!atLogEnd(platform, log) && (record = readLastCall(platform, log)) != nullptr)
      reading.names.emplace_back(recordName(*record));
  } catch (const RunEnd& end) {
    // The names read before the failure stay in `reading`, which is declared outside the try.
    reading.failure = end.code;
  }
  return reading;
}

// "n" and the number, appended: g++ 12 at -O3 warns falsely (-Wrestrict)
// about operator+ on a literal.
std::string nameOf(int i) {
  std::string name = "n";
  name += std::to_string(i);
  return name;
}

std::string logOf(int records) {
  std::string log;
  for (int i = 0; i < records; ++i) log += makeRecord(nameOf(i), "somewhere", i);
  return log;
}

TEST(LastCallsFile, ReadsWholeRecordsAndFailsOnAnIncompleteOne) {
  // Every length of a three-record log, and a few more past a whole
  // buffer: whole records are read, a broken tail ends with 100.
  std::string full = logOf(3);
  // The full log has 510 bytes: a length of 340 gives two names and 0, 341 gives two names and
  // 100.
  for (size_t length = 0; length <= full.size(); ++length) {
    FakePlatform platform;
    platform.files[kLog].content = full.substr(0, length);
    Reading reading = readAll(platform);
    EXPECT_EQ(reading.names.size(), length / 170) << length;
    EXPECT_EQ(reading.failure, length % 170 ? 100 : 0) << length;
  }
  for (int extra : {0, 1, 169}) {
    FakePlatform platform;
    // Two records more than one buffer holds, so the reader must fill it again; 1 and 169 extra
    // bytes are the shortest and longest broken tails.
    int records = int(kLogBufferRecords) + 2;
    platform.files[kLog].content = logOf(records) + std::string(size_t(extra), 'x');
    Reading reading = readAll(platform);
    ASSERT_EQ(reading.names.size(), size_t(records));
    EXPECT_EQ(reading.names.back(), nameOf(records - 1));
    EXPECT_EQ(reading.failure, extra ? 100 : 0);
  }
}

TEST(LastCallsFile, HandsOnTheRecordBytesUnchanged) {
  FakePlatform platform;
  std::string record = makeRecord("Al", "Here", -30, "12345678ABCD", 2, 12);
  for (size_t i : {0, 72, 100, 165}) record[i] = char(0xFF);
  platform.files[kLog].content = record;
  LastCallsFile log = openLastCalls(platform, "D");
  ASSERT_FALSE(atLogEnd(platform, log));
  const LastCallRecord& r = *readLastCall(platform, log);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.bytes), 170), record);
  EXPECT_EQ(recordOnline(r), -30);
  // Twelve characters went into the record, but only the first eight come back.
  EXPECT_EQ(recordLasttime(r), "12345678");
  EXPECT_TRUE(atLogEnd(platform, log));
}

TEST(LastCallsFile, ANameIsJoinedThenCutAsAnOpenDoes) {
  // The third name would be 70 + 13 = 83 characters and is cut to 79. The fourth directory holds a
  // NUL, which ends the opened name after four characters; its length of 6 is passed because the
  // constructor would otherwise stop at that NUL.
  struct Case { std::string directory, opened; } cases[] = {
      {"", "\\Lastcall.Dat"},
      {"C:\\BBS\\", "C:\\BBS\\\\Lastcall.Dat"},
      {std::string(70, 'd'), std::string(70, 'd') + "\\Lastcall"},
      {std::string("C:\\A\0B", 6), "C:\\A"},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    // No log is stored here and the reading is ignored: only the name handed to the open counts.
    readAll(platform, c.directory);
    EXPECT_EQ(platform.opened, std::vector<std::string>{c.opened});
  }
}

TEST(LastCallsFile, ReadsOnWhileTheLogGrows) {
  FakePlatform platform;
  platform.files[kLog].content = logOf(1);
  LastCallsFile log = openLastCalls(platform, "D");
  ASSERT_FALSE(atLogEnd(platform, log));
  readLastCall(platform, log);
  // The first 170 bytes stay the same, so the reader's position still falls on a record's start.
  platform.files[kLog].content = logOf(2);  // the BBS appends a call
  ASSERT_FALSE(atLogEnd(platform, log));
  EXPECT_EQ(recordName(*readLastCall(platform, log)), "n1");
  EXPECT_TRUE(atLogEnd(platform, log));
}

TEST(LastCallsFile, ALogCutBackAfterItsSizeWasAskedEndsAtARecordsStart) {
  // The end test has seen two records; the file is cut before the read.
  for (size_t cut : {0, 1, 169, 170}) {
    SCOPED_TRACE(cut);
    FakePlatform platform;
    platform.files[kLog].content = logOf(2);
    LastCallsFile log = openLastCalls(platform, "D");
    ASSERT_FALSE(atLogEnd(platform, log));
    platform.files[kLog].content.resize(cut);
    int failure = 0;
    const LastCallRecord* record = nullptr;
    try {
      record = readLastCall(platform, log);
    } catch (const RunEnd& end) {
      failure = end.code;
    }
    // Cut to 0, the read returns null without a failure; cut to 1 or 169, it fails with 100; cut
    // to 170, it still returns the first record.
    EXPECT_EQ(failure, cut % 170 == 0 ? 0 : 100);
    EXPECT_EQ(record != nullptr, cut == 170);
  }
}

TEST(LastCallsFile, StepFailuresEndTheReading) {
  // The nth call of a step fails with `number`, which must come out unchanged. Second reads and
  // size queries fail only after a whole buffer of names, so both happen once per buffer, not once
  // per record.
  struct Case { Step step; int nth, number; size_t namesRead; } cases[] = {
      {Step::kOpen, 1, 2, 0},    {Step::kOpen, 1, 5, 0},
      {Step::kRead, 1, 161, 0},  {Step::kRead, 2, 154, size_t(kLogBufferRecords)},
      {Step::kSize, 1, 162, 0}, {Step::kSize, 2, 152, size_t(kLogBufferRecords)},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    platform.files[kLog].content = logOf(int(kLogBufferRecords) + 5);
    platform.failAt(c.step, c.nth, c.number);
    Reading reading = readAll(platform);
    EXPECT_EQ(reading.failure, c.number);
    EXPECT_EQ(reading.names.size(), c.namesRead);
  }
}

}  // namespace
}  // namespace quillmar
