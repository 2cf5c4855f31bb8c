/*
 * Runs the bulletin writer against an in-memory host and compares the bytes that arrive with an
 * expected text built apart from the writer. Each test fills a List with callers already in rank
 * order and passes it to writeAll, or to the writer through it, which opens, writes and closes one
 * bulletin and turns the exception that ends a failed run into a plain number. RecordingPlatform
 * adds the size of every write call, so the tests can also tell when the buffer was handed on.
 * Failures are injected by call number or by limiting the disk space, and the old file must then
 * still hold its text.
 */
#include "bulletin/bulletin_writer.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "failure/fatal.h"
#include "testing/expected_bulletin.h"
#include "testing/fake_platform.h"

namespace quillmar {
namespace {

// The callers of the rows, held by the test; entries are added at the end.
struct List {
  // A deque, since emplace_back at its end leaves earlier entries where they are and the pointers
  // in top stay valid; a vector could move them as it grows. A copied List would still point into
  // the entries of its source, so pass it by reference or move it.
  std::deque<CallerEntry> entries;
  std::vector<const CallerEntry*> top;
  void add(std::string_view name, std::string_view location, int32_t online,
           std::string_view lasttime = "12:00:00") {
    CallerEntry& e = entries.emplace_back();
    e.name.assign(name);
    e.location.assign(location);
    e.online = online;
    e.lasttime.assign(lasttime);
    top.push_back(&e);
  }
};

// The fake host, also recording the size of every write.
struct RecordingPlatform : FakePlatform {
  std::vector<size_t> writes;
  size_t deviceTakes = SIZE_MAX;  // a device stores at most this many bytes a write
  // The size is noted before the call is passed on, so a write that fails is counted too. The cap
  // lowers just the count reported to the writer, and with the default SIZE_MAX it has no effect.
  int write(Handle handle, const char* data, size_t size, size_t* wrote) override {
    writes.push_back(size);
    int rc = FakePlatform::write(handle, data, size, wrote);
    if (rc == 0 && deviceTakes < size) *wrote = deviceTakes;
    return rc;
  }
};

// Writes and closes a whole bulletin; returns the failure number that ended
// it, 0 when none did. `closed` tells whether the close was reached.
int writeAll(Platform& platform, std::string_view name, const List& list,
             double total, bool* closed = nullptr) {
  Bulletin bulletin;
  if (closed) *closed = false;
  try {
    writeBulletin(platform, name, list.top, total, bulletin);
    // Set between the two calls, so it is true even when closeBulletin itself throws. That
    // separates a failure at some line's test from one in the last flush or the close.
    if (closed) *closed = true;
    closeBulletin(platform, bulletin);
  } catch (const RunEnd& end) {
    return end.code;
  }
  return 0;
}

// Five callers whose seconds add up to the total passed beside them: 300 + 4 * 60 = 540. The
// writer neither sorts nor sums, so the order here is the order of the rows; the four ties stand
// with the latest time first.
List workedExample() {
  List l;
  l.add("Fay", "Town", 300, "20:00:00");
  l.add("Al", "Village", 60, "19:00:00");
  l.add("Cy", "City", 60, "18:00:00");
  l.add("Bea", "Hamlet", 60, "17:00:00");
  l.add("Dan", "Farm", 60, "16:00:00");
  return l;
}

TEST(BulletinWriter, WorkedExampleToAFile) {
  RecordingPlatform platform;
  platform.files["OUT.BBS"].content = "an old bulletin that is longer than nothing";
  ASSERT_EQ(writeAll(platform, "OUT.BBS", workedExample(), 540.0), 0);
  std::string expected = expectedBulletin(kWorkedExampleRows, "          540");
  EXPECT_EQ(platform.files["OUT.BBS"].content, expected);
  EXPECT_EQ(platform.standardOutput, "");
  EXPECT_EQ(platform.created, std::vector<std::string>{"OUT.BBS"});
  EXPECT_EQ(platform.calls(Step::kClose), 1);
  EXPECT_EQ(platform.openHandles(), 0u);
  // A file gets full buffers of 128 bytes and the rest at the close.
  ASSERT_EQ(platform.writes.size(), (expected.size() + 127) / 128);
  // Every write but the last must be a full buffer. The count above rounds up, so it also holds
  // for a text that is an exact multiple of 128: the last write is then a full one and the close
  // finds nothing left to flush.
  for (size_t i = 0; i + 1 < platform.writes.size(); ++i) EXPECT_EQ(platform.writes[i], 128u);
  EXPECT_EQ(platform.writes.back(), expected.size() - 128 * (platform.writes.size() - 1));
}

TEST(BulletinWriter, WorkedExampleToStandardOutput) {
  RecordingPlatform platform;
  ASSERT_EQ(writeAll(platform, "", workedExample(), 540.0), 0);
  EXPECT_EQ(platform.standardOutput, expectedBulletin(kWorkedExampleRows, "          540"));
  EXPECT_TRUE(platform.created.empty());
  EXPECT_EQ(platform.calls(Step::kClose), 0);  // standard output stays open
  EXPECT_EQ(platform.writes.front(), 128u);    // a redirected one is buffered
}

TEST(BulletinWriter, ListsOfManyLengths) {
  List none;
  List three;
  three.add("Ann", "North", 3600, "01:02:03");
  three.add("Ben", "South", 0, "23:59:59");
  three.add("Cat", "", -5, "00:00:00");
  List many;
  std::string manyRows;
  for (int i = 1; i <= 25; ++i) {
    // Two digits keep every name 8 bytes and every place 7 bytes long, so the runs of spaces in
    // the expected row can be fixed. Caller03 is followed by 8 spaces of padding and 2 of the
    // separator.
    std::string digits = std::string(i < 10 ? "0" : "") + std::to_string(i);
    many.add("Caller" + digits, "Place" + digits, 1000 - i, "10:00:" + digits);
    if (i <= 10)
      manyRows += "@X05    " + std::string(i < 10 ? " " : "") + std::to_string(i) +
                  "  -  Caller" + digits + "          -  Place" + digits +
                  "               - " + "     " + std::to_string(1000 - i) +
                  "  10:00:" + digits + "\r\n";
  }
  // The totals are those of the whole lists, not of the rows shown: 3600 + 0 - 5 = 3595, and 25 *
  // 1000 - 325 = 24675 although just ten of the 25 callers get a row.
  struct Case { const char* what; const List& list; double total; std::string text; } cases[] = {
      {"empty", none, 0.0, expectedBulletin("", "            0")},
      {"three", three, 3595.0,
       expectedBulletin(
           "@X05     1  -  Ann               -  North                 -     3600  01:02:03\r\n"
           "@X05     2  -  Ben               -  South                 -        0  23:59:59\r\n"
           "@X05     3  -  Cat               -                        -       -5  00:00:00\r\n",
           "         3595")},
      {"twenty-five", many, 24675.0, expectedBulletin(manyRows, "        24675")},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    ASSERT_EQ(writeAll(platform, "B.TXT", c.list, c.total), 0) << c.what;
    EXPECT_EQ(platform.files["B.TXT"].content, c.text) << c.what;
  }
  // The empty list has nine lines, the closing frame under the header.
  FakePlatform platform;
  writeAll(platform, "", none, 0.0);
  std::string text = platform.standardOutput;
  size_t lines = 0;
  // Steps over both bytes of each line end found. Four lines of art, the frame, the header and
  // three closing lines make nine.
  for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  EXPECT_EQ(lines, 9u);
  EXPECT_NE(text.find("lasttime@X07\r\n@X01+--@X03/"), std::string::npos);
}

TEST(BulletinWriter, FieldsThatDoNotFit) {
  List l;
  // Names and locations are cut; wide numbers push the rest of the row
  // right; an empty last-time text ends the row after the two spaces.
  l.add("A name of thirty bytes exactly", "A location far too long to fit", 123456789, "");
  // Bytes above 127 count as one column each, so this 9-byte name gets 7 spaces of padding. The
  // short time is written as it is, without padding.
  l.add("\xC4rger \xFC\xDF\xE9", "M\xFCnchen \x80\xFF", -12345678, "9:05");
  l.add("", "", INT32_MIN, "12345678");
  FakePlatform platform;
  // The total has 14 digits for a field of 13 and must come out whole. It is far below 2^53, so
  // the double holds it exactly.
  ASSERT_EQ(writeAll(platform, "W", l, 12345678901234.0), 0);
  EXPECT_EQ(platform.files["W"].content,
            expectedBulletin(
                "@X05     1  -  A name of thirty  -  A location far too lo - 123456789  \r\n"
                "@X05     2  -  \xC4rger \xFC\xDF\xE9         -  M\xFCnchen \x80\xFF"
                "            - -12345678  9:05\r\n"
                "@X05     3  -                    -                        - -2147483648  12345678\r\n",
                "12345678901234"));
}

// Column positions as the caller sees them, display codes taken out.
std::vector<std::string> visibleLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    // Each skip is one less than the code's length because the loop adds the last step: 5 bytes
    // for the clear-screen code, 4 for a colour code.
    if (text.compare(i, 5, "@CLS@") == 0) { i += 4; continue; }
    if (text[i] == '@' && i + 3 < text.size() && text[i + 1] == 'X') { i += 3; continue; }
    if (text.compare(i, 2, "\r\n") == 0) { lines.push_back(line); line.clear(); ++i; continue; }
    line += text[i];
  }
  EXPECT_EQ(line, "") << "text after the last line end";
  return lines;
}

TEST(BulletinWriter, VisibleColumns) {
  FakePlatform platform;
  writeAll(platform, "", workedExample(), 540.0);
  std::vector<std::string> v = visibleLines(platform.standardOutput);
  ASSERT_EQ(v.size(), 14u);
  // Six lines above the rows, five rows and three below. A row is 4 + 2 + 5 + 16 + 5 + 21 + 3 + 8
  // + 2 + 8 = 74 columns wide.
  size_t widths[] = {65, 74, 76, 78, 79, 74, 74, 74, 74, 74, 74, 79, 77, 79};
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].size(), widths[i]) << "line " << i + 1;
  // Columns count from 1.
  auto at = [&](size_t line, size_t column) { return v[line - 1][column - 1]; };
  EXPECT_EQ(at(4, 2), '\\');
  EXPECT_EQ(at(4, 78), '/');
  EXPECT_EQ(at(5, 3), '\\');
  EXPECT_EQ(at(5, 77), '/');
  EXPECT_EQ(at(6, 6), '#');
  EXPECT_EQ(v[5].substr(11, 4), "name");
  EXPECT_EQ(v[5].substr(31, 8), "location");
  EXPECT_EQ(v[5].substr(58, 6), "online");
  EXPECT_EQ(v[5].substr(66, 8), "lasttime");
  EXPECT_EQ(at(7, 6), '1');
  EXPECT_EQ(at(7, 9), '-');
  EXPECT_EQ(v[6].substr(11, 3), "Fay");
  EXPECT_EQ(at(7, 30), '-');
  EXPECT_EQ(v[6].substr(32, 4), "Town");
  EXPECT_EQ(at(7, 55), '-');
  // The seconds fill offsets 56 to 63, aligned right, so three digits start at 61.
  EXPECT_EQ(v[6].substr(61, 3), "300");
  EXPECT_EQ(v[6].substr(66, 8), "20:00:00");
  EXPECT_EQ(at(12, 4), '/');
  EXPECT_EQ(at(12, 41), '/');
  EXPECT_EQ(at(12, 76), '\\');
  EXPECT_EQ(at(13, 3), '/');
  EXPECT_EQ(at(13, 40), '/');
  EXPECT_EQ(v[12].substr(19, 13), "          540");
  EXPECT_EQ(v[12].substr(41, 9), "qUillmarS");
  EXPECT_EQ(v[12].substr(56, 19), "code: quillmar crew");
  EXPECT_EQ(at(13, 77), '\\');
  EXPECT_EQ(at(14, 2), '/');
  EXPECT_EQ(at(14, 39), '/');
  EXPECT_EQ(at(14, 78), '\\');
}

TEST(BulletinWriter, DeviceGetsEachLineAsItEnds) {
  RecordingPlatform platform;
  platform.files["PRN"].device = true;
  platform.deviceTakes = 10;  // a device may take fewer bytes without complaint
  ASSERT_EQ(writeAll(platform, "PRN", workedExample(), 540.0), 0);
  std::string expected = expectedBulletin(kWorkedExampleRows, "          540");
  std::vector<size_t> lineSizes;
  for (size_t start = 0, end; (end = expected.find("\r\n", start)) != std::string::npos;
       start = end + 2)
    lineSizes.push_back(end + 2 - start);
  // One write for each line holds because no line outgrows the 128-byte buffer; the longest, the
  // upper frame, has 79 visible columns, 44 bytes of colour codes and the line end, 125 in all. It
  // also shows that bytes a device did not take are not sent again.
  EXPECT_EQ(platform.writes, lineSizes);
  EXPECT_EQ(platform.calls(Step::kClose), 1);

  RecordingPlatform console;
  console.standardOutputIsDevice = true;
  ASSERT_EQ(writeAll(console, "", workedExample(), 540.0), 0);
  EXPECT_EQ(console.writes, lineSizes);
  EXPECT_EQ(console.standardOutput, expected);
  EXPECT_EQ(console.calls(Step::kClose), 0);
}

TEST(BulletinWriter, OnlyTheFirst79BytesOfTheNameCount) {
  FakePlatform platform;
  std::string name(90, 'n');
  ASSERT_EQ(writeAll(platform, name, workedExample(), 540.0), 0);
  EXPECT_EQ(platform.created, std::vector<std::string>{std::string(79, 'n')});
}

TEST(BulletinWriter, FailuresEndTheRunWithTheirNumber) {
  const std::string old = "the old bulletin";
  const size_t size = expectedBulletin(kWorkedExampleRows, "          540").size();
  // With nth 0 no call is made to fail and diskSpace alone decides: at 600 bytes four buffers fit
  // (512) and the fifth write falls short, hence 5 writes. The exact counts show that nothing is
  // written after the first failure. closeReached is true where the failure comes from the partly
  // filled buffer, which closeBulletin flushes, or from the close itself.
  struct Case {
    const char* what;
    Step step;
    int nth, number;
    size_t diskSpace;
    int expected;
    bool closeReached;
    int writes;  // write calls made, -1: not checked
  } cases[] = {
      {"create refused", Step::kCreate, 1, 5, SIZE_MAX, 5, false, 0},
      {"missing directory", Step::kCreate, 1, 3, SIZE_MAX, 3, false, 0},
      {"device test", Step::kIsDevice, 1, 6, SIZE_MAX, 6, false, 0},
      {"first hand-over", Step::kWrite, 1, 162, SIZE_MAX, 162, false, 1},
      {"later hand-over", Step::kWrite, 3, 160, SIZE_MAX, 160, false, 3},
      {"last hand-over", Step::kWrite, int((size + 127) / 128), 152, SIZE_MAX, 152, true, -1},
      {"close", Step::kClose, 1, 5, SIZE_MAX, 5, true, -1},
      {"disk full at once", Step::kWrite, 0, 0, 0, 101, false, 1},
      {"disk full inside the first buffer", Step::kWrite, 0, 0, 50, 101, false, 1},
      {"disk full in the middle", Step::kWrite, 0, 0, 600, 101, false, 5},
      {"disk full at the last write", Step::kWrite, 0, 0, size - 1, 101, true, -1},
  };
  for (const Case& c : cases) {
    RecordingPlatform platform;
    platform.files["OUT"].content = old;
    if (c.nth) platform.failAt(c.step, c.nth, c.number);
    platform.diskSpace = c.diskSpace;
    bool closed = false;
    EXPECT_EQ(writeAll(platform, "OUT", workedExample(), 540.0, &closed), c.expected) << c.what;
    EXPECT_EQ(closed, c.closeReached) << c.what;
    if (c.writes >= 0) {
      EXPECT_EQ(int(platform.writes.size()), c.writes) << c.what;
    }
    // The host was not asked to put an incomplete text in place.
    EXPECT_EQ(platform.files["OUT"].content, old) << c.what;
    // The writer does not close a file whose text did not all arrive, so its handle stays open
    // until the host drops it here.
    platform.abandonBulletins();
    EXPECT_EQ(platform.openHandles(), 0u) << c.what;
  }
}

TEST(BulletinWriter, ShortWriteToStandardOutputIsAFullDisk) {
  RecordingPlatform platform;
  platform.deviceTakes = 100;  // not a device: a short count is a full disk
  EXPECT_EQ(writeAll(platform, "", workedExample(), 540.0), 101);
  // The first full buffer of 128 bytes is reported as 100 stored, which becomes failure 101, and
  // no second write follows.
  EXPECT_EQ(platform.writes.size(), 1u);
}

}  // namespace
}  // namespace quillmar
