// The exclusion file: how its bytes become lines and names, and whole runs
// with QUILLMAR_EXCLUDE_FILE: which callers take the bulletin's rows, which
// lines the trace lists, and how each step on the file ends a run when it
// fails.
#include "bulletin/excluded_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>
#include <string>

#include "platform/tracing_platform.h"
#include "run/run.h"
#include "stats/stats_limits.h"
#include "testing/expected_bulletin.h"
#include "testing/fake_platform.h"
#include "testing/test_board.h"

namespace quillmar {
namespace {

const char kConfig[] = "C:\\BBS\\config.1";
const char kLog[] = "C:\\BBS\\DATA\\Lastcall.Dat";
const char kExclusion[] = "C:\\BBS\\NOTOP.TXT";
const char kOldBulletin[] = "the old bulletin\r\n";

// DESIRE=C:\BBS, node 1, the bulletin OUT.BBS; QUILLMAR_EXCLUDE_FILE names
// C:\BBS\NOTOP.TXT holding `exclusion`, or is absent when there is none.
struct Board : FakePlatform {
  Board(const std::string& log, std::optional<std::string> exclusion) {
    tail = "1 OUT.BBS";
    env = {"PATH=x", "DESIRE=C:\\BBS"};
    files[kConfig].content = makeConfig("C:\\BBS\\DATA");
    files[kLog].content = log;
    files["OUT.BBS"].content = kOldBulletin;
    if (exclusion) {
      env.push_back(std::string("QUILLMAR_EXCLUDE_FILE=") + kExclusion);
      files[kExclusion].content = *exclusion;
    }
  }
};

std::string pad(std::string text, size_t width, bool left) {
  std::string fill(width > text.size() ? width - text.size() : 0, ' ');
  return left ? fill + text : text + fill;
}

// A row of the bulletin; each caller's location is "Town".
std::string row(int rank, const std::string& name, int online) {
  return "@X05    " + pad(std::to_string(rank), 2, true) + "  -  " + pad(name, 16, false) +
         "  -  " + pad("Town", 21, false) + " - " + pad(std::to_string(online), 8, true) +
         "  12:00:00\r\n";
}

// The rows for `callers` (name, seconds), ranked from 1.
std::string rows(std::initializer_list<std::pair<const char*, int>> callers) {
  std::string text;
  int rank = 1;
  for (const auto& [name, online] : callers) text += row(rank++, name, online);
  return text;
}

// Twelve callers and two near-twins: the sysop calls twice, a guest, C1 to
// C10, "sysop" in lower case. 4695 seconds in all.
std::string busyLog() {
  std::string log = makeRecord("Sysop", "Town", 1000) + makeRecord("Guest", "Town", 900);
  for (int i = 1; i <= 10; ++i) {
    // Appended, not "C" + std::to_string(i): g++ 12 takes that insert at
    // the front for an overlapping copy in a Release build (-Wrestrict).
    std::string name = "C";
    name += std::to_string(i);
    log += makeRecord(name, "Town", 550 - 50 * i);
  }
  return log + makeRecord("sysop", "Town", 40) + makeRecord("Sysop", "Town", 5);
}

// A caller with the empty name and two names that differ only in case.
std::string twinsLog() {
  return makeRecord("", "Town", 300) + makeRecord("Ann", "Town", 200) +
         makeRecord("ann", "Town", 100);
}

// Names as the board stores them, in code page 437 (0x81 is "ü"), and one
// whose bytes are UTF-8, with a character that code page 437 lacks.
std::string umlautLog() {
  return makeRecord("J\x81rgen M\x81ller", "Town", 300) +
         makeRecord("M\xC3\xBCller\xE2\x82\xAC", "Town", 200) +  // "Müller€"
         makeRecord("M\x81ller?", "Town", 100) + makeRecord("Ann", "Town", 50);
}

struct Case {
  const char* what;
  std::string log;
  std::optional<std::string> exclusion;  // none: the variable is absent
  std::string rows;
  const char* total;  // in its 13 columns
};

TEST(ExclusionFile, RowsOfTheOthersAndTheWholeTotal) {
  const std::string topTen = rows({{"Sysop", 1005}, {"Guest", 900}, {"C1", 500}, {"C2", 450},
                                   {"C3", 400}, {"C4", 350}, {"C5", 300}, {"C6", 250},
                                   {"C7", 200}, {"C8", 150}});
  const std::string others = rows({{"C1", 500}, {"C2", 450}, {"C3", 400}, {"C4", 350},
                                   {"C5", 300}, {"C6", 250}, {"C7", 200}, {"C8", 150},
                                   {"C9", 100}, {"C10", 50}});
  const char* busyTotal = "         4695";
  const char* twinsTotal = "          600";
  const char* umlautTotal = "          650";
  const Case cases[] = {
      {"no variable", busyLog(), std::nullopt, topTen, busyTotal},
      {"empty file", busyLog(), "", topTen, busyTotal},
      {"CR LF lines", busyLog(), "Sysop\r\nGuest\r\n", others, busyTotal},
      {"LF lines, the last without an end", busyLog(), "Guest\nSysop", others, busyTotal},
      {"a name not in the log", busyLog(), "Nobody\r\n", topTen, busyTotal},
      {"names in another case", busyLog(), "SYSOP\r\nGUEST\r\nguest\r\n", topTen, busyTotal},
      {"a blank after the name", busyLog(), "Sysop \r\n", topTen, busyTotal},
      {"a lone CR is part of the name", busyLog(), "Sysop\r\r\n", topTen, busyTotal},
      {"excluded ones below the tenth", busyLog(), "sysop\r\nC10\r\n", topTen, busyTotal},
      {"the empty name", twinsLog(), "\r\n", rows({{"Ann", 200}, {"ann", 100}}), twinsTotal},
      {"no empty name without an empty line", twinsLog(), "Ann\n",
       rows({{"", 300}, {"ann", 100}}), twinsTotal},
      {"lower case only", twinsLog(), "ann\n", rows({{"", 300}, {"Ann", 200}}), twinsTotal},
      {"all names excluded", twinsLog(), "Ann\r\n\r\nann\r\n", "", twinsTotal},
      {"an empty log", "", "Sysop\r\n", "", "            0"},
      {"a UTF-8 line matches its code page 437 form", umlautLog(),
       "J\xC3\xBCrgen M\xC3\xBCller\r\n",
       rows({{"M\xC3\xBCller\xE2\x82\xAC", 200}, {"M\x81ller?", 100}, {"Ann", 50}}), umlautTotal},
      {"code page 437 bytes match as they stand", umlautLog(), "J\x81rgen M\x81ller\n",
       rows({{"M\xC3\xBCller\xE2\x82\xAC", 200}, {"M\x81ller?", 100}, {"Ann", 50}}), umlautTotal},
      {"a character code page 437 lacks: only the bytes", umlautLog(),
       "M\xC3\xBCller\xE2\x82\xAC\n",
       rows({{"J\x81rgen M\x81ller", 300}, {"M\x81ller?", 100}, {"Ann", 50}}), umlautTotal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(c.log, c.exclusion);
    EXPECT_EQ(runQuillmar(board), 0);
    EXPECT_EQ(board.files["OUT.BBS"].content, expectedBulletin(c.rows, c.total));
    EXPECT_EQ(board.openHandles(), 1u);  // the log, which a run never closes
  }
}

// The bytes of a UTF-16 file of `units` with its mark, in either order.
std::string utf16(std::initializer_list<char16_t> units, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : units) {
    char high = char(unit >> 8), low = char(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}
std::string utf16le(std::initializer_list<char16_t> units) { return utf16(units, false); }
std::string utf16be(std::initializer_list<char16_t> units) { return utf16(units, true); }

// The lines as "text" or "!text" for a line that names nobody, joined by "|".
std::string describe(const std::vector<ExclusionLine>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i)
    text += (i == 0 ? "" : "|") + std::string(lines[i].valid ? "" : "!") + lines[i].text;
  return text;
}

struct DecodeCase {
  const char* what;
  std::string file;
  std::string lines;              // as describe() shows them
  std::vector<std::string> in;    // names it holds
  std::vector<std::string> out;   // names it does not
};

// Each file read as a run reads it, from the file QUILLMAR_EXCLUDE_FILE
// names, in blocks.
TEST(ExclusionFile, DecodesEachFormIntoLinesAndNames) {
  const std::string jurgenUtf8 = "J\xC3\xBCrgen";  // "Jürgen"
  const std::string jurgen437 = "J\x81rgen";
  const std::string grin = "G\xF0\x9F\x98\x80y";   // "G😀y"
  const DecodeCase cases[] = {
      {"no mark", "Sysop\r\nGuest", "Sysop|Guest", {"Sysop", "Guest"}, {"Sysop\r"}},
      {"a UTF-8 mark is no part of the first name", "\xEF\xBB\xBFSysop\r\n" + jurgenUtf8 + "\n",
       "Sysop|" + jurgenUtf8, {"Sysop", jurgenUtf8, jurgen437}, {"\xEF\xBB\xBFSysop"}},
      {"a UTF-8 mark after the head is part of a name", "Sysop\n\xEF\xBB\xBFGuest",
       "Sysop|\xEF\xBB\xBFGuest", {"\xEF\xBB\xBFGuest"}, {"Guest"}},
      {"a UTF-8 mark alone", "\xEF\xBB\xBF", "", {}, {""}},
      {"a UTF-16 LE mark alone", "\xFF\xFE", "", {}, {""}},
      {"a UTF-16 BE mark alone", "\xFE\xFF", "", {}, {""}},
      {"one byte of a mark is a name's", "\xFF" "Sysop", "\xFF" "Sysop", {"\xFF" "Sysop"},
       {"Sysop"}},
      {"UTF-16 LE, CR LF", utf16le({'S', 'y', 's', 'o', 'p', '\r', '\n', 'J', 0xFC, 'r', 'g',
                                    'e', 'n', '\r', '\n'}),
       "Sysop|" + jurgenUtf8, {"Sysop", jurgenUtf8, jurgen437}, {std::string("S\0y", 3)}},
      {"UTF-16 BE, CR LF", utf16be({'S', 'y', 's', 'o', 'p', '\r', '\n', 'J', 0xFC, 'r', 'g',
                                    'e', 'n', '\r', '\n'}),
       "Sysop|" + jurgenUtf8, {"Sysop", jurgenUtf8, jurgen437}, {}},
      {"UTF-16 LF, the last line without an end", utf16le({'A', 'n', 'n', '\n', 'B', 'o'}),
       "Ann|Bo", {"Ann", "Bo"}, {}},
      {"UTF-16 empty line and lone CR", utf16le({'\r', '\n', 'A', '\r', '\r', '\n'}),
       "|A\r", {"", "A\r"}, {"A"}},
      {"UTF-16 character code page 437 lacks: only its UTF-8",
       utf16le({'M', 0xFC, 'l', 'l', 'e', 'r', 0x20AC}), "M\xC3\xBCller\xE2\x82\xAC",
       {"M\xC3\xBCller\xE2\x82\xAC"}, {"M\x81ller?", "M\x81ller"}},
      {"UTF-16 surrogate pair", utf16le({'G', 0xD83D, 0xDE00, 'y'}), grin, {grin}, {}},
      {"UTF-16 BE surrogate pair", utf16be({'G', 0xD83D, 0xDE00, 'y'}), grin, {grin}, {}},
      {"a high surrogate without its low one spoils its line only",
       utf16le({'A', 0xD83D, 'z', '\n', 'A', 'n', 'n'}), "!A\\uD83Dz|Ann", {"Ann"},
       {"Az", "A\\uD83Dz", "A\xED\xA0\xBDz"}},
      {"a low surrogate alone", utf16le({0xDE00, 'z', '\r', '\n'}), "!\\uDE00z", {}, {"z"}},
      {"two high surrogates, the second paired",
       utf16le({0xD83D, 0xD83D, 0xDE00}), "!\\uD83D\xF0\x9F\x98\x80", {}, {"\xF0\x9F\x98\x80"}},
      {"a high surrogate before the line's end", utf16le({'A', 0xD83D, '\r', '\n', 'B'}),
       "!A\\uD83D|B", {"B"}, {"A"}},
      {"a high surrogate ends the file", utf16le({'A', '\n', 'B', 0xDBFF}), "A|!B\\uDBFF",
       {"A"}, {"B"}},
      {"an odd count spoils the last line", utf16le({'A', 'n', '\n'}) + "B", "An|!\\x42",
       {"An"}, {"B"}},
      {"an odd count inside a line", utf16le({'A', 'n'}) + "B", "!An\\x42", {}, {"An", "AnB"}},
      {"UTF-16 with a zero unit", utf16le({'A', 0, 'B'}), std::string("A\0B", 3),
       {std::string("A\0B", 3)}, {"A"}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform host;
    host.env = {std::string("QUILLMAR_EXCLUDE_FILE=") + kExclusion};
    host.files[kExclusion].content = c.file;
    ExcludedNames excluded;
    readExclusionFile(host, excluded);
    EXPECT_EQ(describe(excluded.lines()), c.lines);
    for (const std::string& name : c.in) EXPECT_TRUE(excluded.contains(name)) << name;
    for (const std::string& name : c.out) EXPECT_FALSE(excluded.contains(name)) << name;
    EXPECT_EQ(excluded.empty(), c.in.empty());
  }
}

// Reports every line none of whose names is a caller's, with its number;
// a line that names nobody is reported whatever the callers are.
struct NoteHost : FakePlatform {
  std::vector<std::string> notes;
  void noteUnmatchedExclusion(size_t number, std::string_view line) override {
    notes.push_back(std::to_string(number) + " " + std::string(line));
  }
};

TEST(ExclusionFile, NotesTheLinesThatMatchNoCaller) {
  ExcludedNames excluded;
  excluded.addFile("Sysop\r\nJ\xC3\xBCrgen\r\nNobody\r\n\r\nSysop\r\n");
  const std::set<std::string> callers = {"Sysop", "J\x81rgen"};
  NoteHost host;
  noteUnmatchedLines(host, excluded,
                     [&](std::string_view name) { return callers.count(std::string(name)) != 0; });
  EXPECT_EQ(host.notes, (std::vector<std::string>{"3 Nobody", "4 "}));

  ExcludedNames spoiled;
  spoiled.addFile(utf16le({'A', '\n', 0xDC00, '\n', 'B'}));
  NoteHost everyone;
  noteUnmatchedLines(everyone, spoiled, [](std::string_view) { return true; });
  EXPECT_EQ(everyone.notes, (std::vector<std::string>{"2 \\uDC00"}));
}

// A whole run with the trace, on one thread and on four in short
// stretches (whose tree has its index in parts): the trace lists exactly
// the lines that left no caller out, and the bulletin is the same.
TEST(ExclusionFile, TraceListsTheLinesThatLeftNoCallerOut) {
  // Line 1 "Sysop" leaves out a caller, line 2 the UTF-16 form of the code
  // page 437 name, line 3 is cut as the bulletin cuts names, line 5 has a
  // lone surrogate, line 6 is empty.
  const std::string exclusion =
      utf16le({'S', 'y', 's', 'o', 'p', '\r', '\n', 'J', 0xFC, 'r', 'g', 'e', 'n', ' ', 'M',
               0xFC, 'l', 'l', 'e', 'r', '\r', '\n', 'B', 'a', 'r', 't', 'h', 'o', 'l', 'o', 'm',
               'e', 'w', ' ', 'S', 'm', 'i', 't', '\r', '\n', 'G', 'u', 'e', 's', 't', '\r',
               '\n', 'A', 0xD800, 'n', 'n', '\r', '\n', '\r', '\n'});
  std::string log = umlautLog() + makeRecord("Bartholomew Smithers", "Town", 10) +
                    makeRecord("Sysop", "Town", 5) + makeRecord("Guest", "Town", 5);
  for (int i = 0; i < 20; ++i) log += makeRecord("Caller " + std::to_string(i % 7), "Town", i);
  const std::string expected =
      "[trace] \"Bartholomew Smit\" on line 3 of the exclusion file matches no caller in the "
      "log\r\n"
      "[trace] \"A\\uD800nn\" on line 5 of the exclusion file matches no caller in the log\r\n"
      "[trace] \"\" on line 6 of the exclusion file matches no caller in the log\r\n";
  const StatsLimits shortStretches{.minStretchRecords = 5, .blockRecords = 3, .firstRoundShare = 8,
                                   .roundNames = 2, .parallelGainsIds = 2,
                                   .parallelSortItems = 4};
  std::string bulletins[2];
  for (int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Board board(log, exclusion);
    board.env.push_back("QUILLMAR_THREADS=" + std::to_string(threads));
    TracingPlatform tracing(board, true);
    EXPECT_EQ(runQuillmar(tracing, threads == 1 ? StatsLimits() : shortStretches), 0);
    std::string listed;
    for (size_t at = 0; (at = board.console.find("[trace] \"", at)) != std::string::npos;) {
      size_t end = board.console.find("\r\n", at) + 2;
      listed += board.console.substr(at, end - at);
      at = end;
    }
    EXPECT_EQ(listed, expected) << board.console;
    bulletins[threads == 1 ? 0 : 1] = board.files["OUT.BBS"].content;
    EXPECT_EQ(bulletins[threads == 1 ? 0 : 1].find("Sysop"), std::string::npos);
    EXPECT_EQ(bulletins[threads == 1 ? 0 : 1].find("rgen"), std::string::npos);
  }
  EXPECT_EQ(bulletins[0], bulletins[1]);
}

TEST(ExclusionFile, EmptyVariableOpensNothing) {
  Board board(busyLog(), std::nullopt);
  board.env.push_back("QUILLMAR_EXCLUDE_FILE=");
  EXPECT_EQ(runQuillmar(board), 0);
  EXPECT_EQ(board.opened, (std::vector<std::string>{kConfig, kLog}));
}

// Read only: a file marked read-only works, and it is read after the
// configuration, before the log.
TEST(ExclusionFile, ReadOnlyFileIsReadBeforeTheLog) {
  Board board(twinsLog(), "Ann\n");
  board.files[kExclusion].readOnly = true;
  EXPECT_EQ(runQuillmar(board), 0);
  EXPECT_EQ(board.opened, (std::vector<std::string>{kConfig, kExclusion, kLog}));
  EXPECT_EQ(board.files["OUT.BBS"].content,
            expectedBulletin(rows({{"", 300}, {"ann", 100}}), "          600"));
}

// Read to its end in blocks: names that cross a block's edge stay whole.
TEST(ExclusionFile, LongFileInBlocks) {
  std::string exclusion(kExclusionReadSize - 3, 'x');
  exclusion += "\r\nAnn\r\n";  // "Ann" starts just after the first block
  exclusion += std::string(kExclusionReadSize, 'y') + "\n";
  Board board(twinsLog(), exclusion);
  EXPECT_EQ(runQuillmar(board), 0);
  EXPECT_EQ(board.calls(Step::kRead), 1 + 4 + 1);  // config, 4 blocks, one log fetch
  EXPECT_EQ(board.files["OUT.BBS"].content,
            expectedBulletin(rows({{"", 300}, {"ann", 100}}), "          600"));
}

const std::regex kFailureLine("Runtime error ([0-9]{3}) at ([0-9A-F]{4}:[0-9A-F]{4})\\.\r\n");

TEST(ExclusionFile, MissingFileEndsTheRunBeforeTheLog) {
  Board board(busyLog(), std::nullopt);
  board.env.push_back("QUILLMAR_EXCLUDE_FILE=C:\\BBS\\GONE.TXT");
  EXPECT_EQ(runQuillmar(board), 2);
  EXPECT_EQ(board.console, bannerText());
  EXPECT_TRUE(std::regex_match(board.standardOutput, kFailureLine)) << board.standardOutput;
  EXPECT_EQ(board.opened, (std::vector<std::string>{kConfig, "C:\\BBS\\GONE.TXT"}));
  EXPECT_TRUE(board.created.empty());
  EXPECT_EQ(board.files["OUT.BBS"].content, kOldBulletin);
}

// Each call of each step on the exclusion file fails in turn, with every
// kind of number: the run ends there with that number, after the banner
// alone, with the old bulletin in place and nothing more opened.
TEST(ExclusionFile, EachStepOnTheFileFailsInTurn) {
  const std::string exclusion = std::string(kExclusionReadSize, 'x') + "\nSysop\n";
  Board clean(busyLog(), exclusion);
  ASSERT_EQ(runQuillmar(clean), 0);
  Board without(busyLog(), std::nullopt);
  ASSERT_EQ(runQuillmar(without), 0);
  // The file's calls: the second open, reads 2 to 4 (a full block, the
  // rest, the end) and the second close; the configuration comes first.
  EXPECT_EQ(clean.calls(Step::kOpen) - without.calls(Step::kOpen), 1);
  EXPECT_EQ(clean.calls(Step::kRead) - without.calls(Step::kRead), 3);
  EXPECT_EQ(clean.calls(Step::kClose) - without.calls(Step::kClose), 1);
  struct Call { Step step; int nth; const char* what; } calls[] = {
      {Step::kOpen, 2, "open"}, {Step::kRead, 2, "read 1"}, {Step::kRead, 3, "read 2"},
      {Step::kRead, 4, "read 3"}, {Step::kClose, 2, "close"}};
  const int numbers[] = {2, 3, 4, 5, 6, 100, 101, 152, 160, 162, 87};
  std::set<std::string> openReadClose[3];
  for (const Call& call : calls) {
    for (int number : numbers) {
      SCOPED_TRACE(std::string(call.what) + " fails with " + std::to_string(number));
      Board board(busyLog(), exclusion);
      board.failAt(call.step, call.nth, number);
      EXPECT_EQ(runQuillmar(board), number);
      EXPECT_EQ(board.console, bannerText());
      std::smatch line;
      ASSERT_TRUE(std::regex_match(board.standardOutput, line, kFailureLine));
      EXPECT_EQ(std::stoi(line[1].str()), number);
      openReadClose[call.step == Step::kOpen ? 0 : call.step == Step::kRead ? 1 : 2].insert(
          line[2].str());
      EXPECT_TRUE(board.created.empty());
      EXPECT_EQ(board.files["OUT.BBS"].content, kOldBulletin);
      // A failed read closes the file on the way out, and a failed close
      // gives it up: nothing is left open.
      EXPECT_EQ(board.openHandles(), 0u);
      EXPECT_EQ(board.opened.size(), 2u);
      EXPECT_EQ(board.handlersRestored, 1);
    }
  }
  // Each step's failures have one location, its own check.
  std::set<std::string> all;
  for (const auto& locations : openReadClose) {
    EXPECT_EQ(locations.size(), 1u);
    all.insert(locations.begin(), locations.end());
  }
  EXPECT_EQ(all.size(), 3u);
}

}  // namespace
}  // namespace quillmar
