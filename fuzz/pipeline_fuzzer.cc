// The whole run, from the bytes of the log to the bytes of the bulletin, on
// the in-memory host. The first input byte chooses the destination (bit 0: a
// file, else standard output; bit 1: standard output is a device; bit 2: an
// old bulletin is in place) and the statistics: bit 3, shared out as for
// three threads, in stretches of two records or more read two at a time;
// bit 4, in rounds of two names and two stretches; bit 5, the rounds' gains
// in parts from two ids; bit 6, sorts and walks in parts from two items;
// bit 7, the ranking among every caller once more than four have the last
// row's seconds. The rest is Lastcall.Dat. The bulletin must be the one that the step-by-step
// caller tree and ranking list give, laid out by the bulletin's column
// rules; a log that ends inside a record must end the run with 100 and
// leave every file as it was.
//
// The work shared out for threads runs in turn on this thread, on a pool
// of no threads of its own: that takes a third of the time that handing
// it to threads takes here, since an input's steps are far too short to
// pay for the hand-offs, and the coverage then does not depend on their
// timing. The interleavings are the threaded tests' job, under the thread
// sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "run/run.h"
#include "stats/collect_calls.h"
#include "stats/workers.h"
#include "testing/expected_bulletin.h"
#include "testing/fake_platform.h"
#include "testing/literal_reference.h"
#include "testing/test_board.h"

namespace quillmar {
namespace {

const char kConfig[] = "C:\\BBS\\config.1";
const char kLog[] = "C:\\BBS\\DATA\\Lastcall.Dat";
const char kOldBulletin[] = "old";

// Appends `text` cut or padded with spaces to `width` bytes.
void appendFit(std::string& out, std::string_view text, size_t width) {
  text = text.substr(0, width);
  out += text;
  out.append(width - text.size(), ' ');
}

void appendNumber(std::string& out, const char* format, long long value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  out += text;
}

// The bulletin as the step-by-step model ranks the log's whole records.
std::string expectedFor(const std::string& log) {
  literal::Tree tree;
  for (size_t at = 0; at + kLastCallRecordSize <= log.size(); at += kLastCallRecordSize) {
    LastCallRecord record;
    std::memcpy(record.bytes, log.data() + at, kLastCallRecordSize);
    literal::addCall(tree, record);
  }
  double total = 0.0;
  literal::sumOnline(tree, total);
  literal::List list;
  literal::rankCallers(tree, list);
  // Row by row into one string: the fuzzer's own allocations count in
  // every input's time.
  std::string rows;
  rows.reserve(10 * 96);
  int rank = 1;
  for (const CallerEntry* e : literal::topRows(list, 10)) {
    rows += "@X05    ";
    appendNumber(rows, "%2lld", rank);
    rows += "  -  ";
    appendFit(rows, e->name.view(), 16);
    rows += "  -  ";
    appendFit(rows, e->location.view(), 21);
    rows += " - ";
    appendNumber(rows, "%8lld", e->online);
    rows += "  ";
    rows += e->lasttime.view();
    rows += "\r\n";
    ++rank;
  }
  literal::releaseEntries(list);
  std::string totalText;
  appendNumber(totalText, "%13lld", static_cast<long long>(total));
  return expectedBulletin(rows, totalText);
}

}  // namespace
}  // namespace quillmar

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmar;
  unsigned mode = size > 0 ? data[0] : 0;
  std::string log = size > 0 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1)
                             : std::string();
  bool toFile = mode & 1;

  FakePlatform board;
  board.tail = toFile ? "1 OUT.BBS" : "1";
  board.env = {"DESIRE=C:\\BBS"};
  static const std::string config = makeConfig("C:\\BBS\\DATA");
  board.files[kConfig].content = config;
  board.files[kLog].content = log;
  board.standardOutputIsDevice = mode & 2;
  if (mode & 4) board.files["OUT.BBS"].content = kOldBulletin;
  const size_t filesBefore = board.files.size();

  // A read takes a whole input (fuzz/run.sh gives at most 50 records), as
  // the run's own buffer would, in a buffer a sixth as large.
  StatsLimits limits;
  limits.blockRecords = 64;
  if (mode & 8) {
    board.env.push_back("QUILLMAR_THREADS=3");
    limits.minStretchRecords = 2;
    limits.blockRecords = 2;
    limits.firstRoundShare = 4;
  }
  if (mode & 16) {
    limits.roundNames = 2;
    limits.roundThreads = 2;
  }
  if (mode & 32) limits.parallelGainsIds = 2;
  if (mode & 64) limits.parallelSortItems = 2;
  if (mode & 128) limits.topCandidates = 4;
  static WorkerPool inTurn(0);
  CurrentPool current(inTurn);
  int code = runQuillmar(board, limits);

  std::string console = bannerText();
  console += "*** collecting data .. ";
  check(board.handlersRestored == 1, "handlers restored once");
  check(board.files[kLog].content == log, "the log is never written");
  if (log.size() % kLastCallRecordSize != 0) {
    check(code == 100, "a log ending inside a record fails with 100", std::to_string(code));
    check(board.console == console, "nothing after the collecting line", board.console);
    check(board.standardOutput.size() == 33 &&
              board.standardOutput.compare(0, 21, "Runtime error 100 at ") == 0,
          "only the failure line on standard output", board.standardOutput);
    check(board.created.empty(), "no bulletin created");
    check(board.files.size() == filesBefore &&
              (!(mode & 4) || board.files["OUT.BBS"].content == kOldBulletin),
          "the old bulletin stays");
    return 0;
  }
  check(code == 0, "a log of whole records completes", std::to_string(code));
  console += "yeh manh\r\n*** sorting data .. sure\r\n*** writing bulletin ";
  console += toFile ? "OUT.BBS" : "";
  console += " .. whatever\r\n";
  check(board.console == console, "the progress lines", board.console);
  std::string expected = expectedFor(log);
  const std::string& bulletin = toFile ? board.files["OUT.BBS"].content : board.standardOutput;
  if (bulletin != expected)
    check(false, "the bulletin", "got:\n" + bulletin + "\nexpected:\n" + expected);
  if (toFile) check(board.standardOutput.empty(), "standard output stays empty");
  check(board.openHandles() == 1, "only the log stays open");
  return 0;
}
