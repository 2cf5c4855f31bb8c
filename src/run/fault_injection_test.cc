// Whole runs in which one call of one file step fails, or the break key is
// pressed, at each call of the run in turn. Each such run must end right
// there: through the fatal I/O failure with that number (or with 255 after
// the next console write), with nothing more on the console or standard
// output than a clean run had shown by then, and every file of the board,
// the old bulletin above all, as it was.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "bulletin/bulletin_writer.h"
#include "run/run.h"
#include "stats/last_calls_file.h"
#include "testing/fake_platform.h"
#include "testing/test_board.h"

namespace quillmar {
namespace {

const char kConfig[] = "C:\\BBS\\config.1";
const char kLog[] = "C:\\BBS\\DATA\\Lastcall.Dat";
const char kBulletinName[] = "OUT.BBS";
const char kOldBulletin[] = "the old bulletin\r\n";

constexpr Step kSteps[] = {Step::kOpen,   Step::kRead,  Step::kPosition,
                           Step::kSize,   Step::kCreate, Step::kWrite,
                           Step::kIsDevice, Step::kClose};
const char* const kStepNames[] = {"open",   "read",  "position", "size",
                                  "create", "write", "isDevice", "close"};

// Every kind of failure a step can report: the host's numbers for a missing
// file or path, no handle, no access; the short read and the full disk;
// every device failure; and a number of no special meaning to the run.
const std::vector<int> kFailureNumbers = {2,   3,   4,   5,   100, 101, 150,
                                          151, 152, 153, 154, 155, 156, 157,
                                          158, 159, 160, 161, 162, 87};

enum class Destination { kFile, kRedirectedOutput, kDeviceOutput };

// More records than one fetch takes, so that the log is read, and its end
// tested, more than once; twelve names, so that the bulletin has ten rows.
const std::string& boardLog() {
  static const std::string log = [] {
    std::string text;
    for (size_t i = 0; i < kLogBufferRecords + 2; ++i) {
      std::string n = std::to_string(i % 12);
      text += makeRecord("Caller " + n, "Town " + n, int32_t(i % 97), "10:00:" + n);
    }
    return text;
  }();
  return log;
}

// One call of a file step, with what the run had shown when it came.
struct StepCall {
  Step step;
  int nth;             // 1-based among the calls of its step
  std::string file;    // the DOS name it concerns; "" for standard output
  size_t console;      // console bytes shown before it
  size_t output;       // standard output bytes before it
  int consoleWrites;   // console writes made before it
};

// DESIRE=C:\BBS, node 1, data in C:\BBS\DATA, the bulletin as `destination`
// says. Records every file step and console write, and presses the break
// key at the chosen call of a step.
class Board : public FakePlatform {
 public:
  explicit Board(Destination destination) {
    tail = destination == Destination::kFile ? "1 OUT.BBS" : "1";
    env = {"PATH=x", "DESIRE=C:\\BBS"};
    files[kConfig].content = makeConfig("C:\\BBS\\DATA");
    files[kLog].content = boardLog();
    if (destination == Destination::kFile) files[kBulletinName].content = kOldBulletin;
    standardOutputIsDevice = destination == Destination::kDeviceOutput;
  }

  std::vector<StepCall> steps;
  std::vector<size_t> consoleAfterWrite;  // console bytes after each console write
  std::vector<size_t> outputAtWrite;      // standard output bytes at each one
  Step breakStep = Step::kOpen;
  int breakCall = 0;  // 0: never

  // Every file's content by name.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> all;
    for (const auto& [name, file] : files) all[name] = file.content;
    return all;
  }

  int openExisting(std::string_view name, Handle* handle) override {
    note(Step::kOpen, std::string(name));
    int rc = FakePlatform::openExisting(name, handle);
    if (rc == 0) names_[*handle] = std::string(name);
    return rc;
  }
  int createBulletin(std::string_view name, Handle* handle) override {
    note(Step::kCreate, std::string(name));
    int rc = FakePlatform::createBulletin(name, handle);
    if (rc == 0) names_[*handle] = std::string(name);
    return rc;
  }
  int read(Handle h, char* buffer, size_t size, size_t* got) override {
    note(Step::kRead, names_[h]);
    return FakePlatform::read(h, buffer, size, got);
  }
  int readAt(Handle h, int64_t offset, char* buffer, size_t size, size_t* got) override {
    note(Step::kRead, names_[h]);
    return FakePlatform::readAt(h, offset, buffer, size, got);
  }
  int position(Handle h, int64_t* offset) override {
    note(Step::kPosition, names_[h]);
    return FakePlatform::position(h, offset);
  }
  int fileSize(Handle h, int64_t* size) override {
    note(Step::kSize, names_[h]);
    return FakePlatform::fileSize(h, size);
  }
  int write(Handle h, const char* data, size_t size, size_t* wrote) override {
    note(Step::kWrite, names_[h]);
    return FakePlatform::write(h, data, size, wrote);
  }
  int isDevice(Handle h, bool* device) override {
    note(Step::kIsDevice, names_[h]);
    return FakePlatform::isDevice(h, device);
  }
  int close(Handle h) override {
    note(Step::kClose, names_[h]);
    return FakePlatform::close(h);
  }
  void consoleWrite(std::string_view text) override {
    outputAtWrite.push_back(standardOutput.size());
    FakePlatform::consoleWrite(text);
    consoleAfterWrite.push_back(console.size());
  }

 private:
  void note(Step step, std::string file) {
    int nth = ++counts_[static_cast<int>(step)];
    steps.push_back({step, nth, std::move(file), console.size(), standardOutput.size(),
                     consoleWrites});
    if (step == breakStep && nth == breakCall) pressBreak();
  }

  std::map<Handle, std::string> names_;  // handle 1 stays ""
  int counts_[kStepCount] = {};
};

std::string failureLine(int number) {
  char line[40];
  snprintf(line, sizeof line, "Runtime error %03d at L.\r\n", number);
  return line;
}

// The failure line ends standard output; its location is "SSSS:OOOO".
const std::regex kLocation("at ([0-9A-F]{4}:[0-9A-F]{4})\\.\r\n$");

std::string withoutLocation(const std::string& out) {
  return std::regex_replace(out, kLocation, "at L.\r\n");
}

std::string locationOf(const std::string& out) {
  std::smatch m;
  return std::regex_search(out, m, kLocation) ? m[1].str() : "";
}

std::string describe(Destination d) {
  return d == Destination::kFile               ? "file"
         : d == Destination::kRedirectedOutput ? "redirected output"
                                               : "device output";
}

void PrintTo(Destination d, std::ostream* os) { *os << describe(d); }

std::string describe(const StepCall& call) {
  return std::string(kStepNames[static_cast<int>(call.step)]) + " #" +
         std::to_string(call.nth) + " on \"" + call.file + "\"";
}

class FaultInjection : public ::testing::TestWithParam<Destination> {
 protected:
  void SetUp() override {
    clean_ = std::make_unique<Board>(GetParam());
    ASSERT_EQ(runQuillmar(*clean_), 0);
    initial_ = Board(GetParam()).contents();
  }

  // The clean run's calls of `step`, in order.
  std::vector<StepCall> callsOf(Step step) const {
    std::vector<StepCall> calls;
    for (const StepCall& c : clean_->steps)
      if (c.step == step) calls.push_back(c);
    return calls;
  }

  std::unique_ptr<Board> clean_;
  std::map<std::string, std::string> initial_;
};

// The clean run itself: each step comes at the stage of the run that its
// file belongs to, so that the runs below, which end at those steps, are
// checked against the right console text.
TEST_P(FaultInjection, CleanRunMeetsEachStepAtItsStage) {
  const Board& clean = *clean_;
  bool toFile = GetParam() == Destination::kFile;
  std::string bulletin =
      toFile ? clean.files.at(kBulletinName).content : clean.standardOutput;
  std::string outfile = toFile ? kBulletinName : "";
  std::string banner = bannerText();
  std::string collecting = banner + "*** collecting data .. ";
  std::string writing = collecting + "yeh manh\r\n*** sorting data .. sure\r\n" +
                        "*** writing bulletin " + outfile + " .. ";
  std::string whatever = writing + "whatever\r\n";
  EXPECT_EQ(clean.console, whatever);
  EXPECT_EQ(bulletin.substr(0, 9), "@CLS@@X07");
  EXPECT_NE(bulletin.find("Caller 11"), std::string::npos);

  std::vector<StepCall> writes = callsOf(Step::kWrite);
  bool lastWriteAtClose = GetParam() != Destination::kDeviceOutput &&
                          bulletin.size() % kBulletinBufferSize != 0;
  for (const StepCall& call : clean.steps) {
    std::string stage;
    if (call.file == kConfig || (call.file == kLog && call.step == Step::kOpen))
      stage = banner;
    else if (call.file == kLog)
      stage = collecting;
    else if (call.step == Step::kClose ||
             (call.step == Step::kWrite && lastWriteAtClose && call.nth == int(writes.size())))
      stage = whatever;
    else
      stage = writing;
    EXPECT_EQ(clean.console.substr(0, call.console), stage) << describe(call);
  }
  // The log is read, and its end tested, more than once.
  EXPECT_EQ(callsOf(Step::kRead).size(), 3u);
  EXPECT_EQ(callsOf(Step::kSize).size(), 3u);
  EXPECT_GT(writes.size(), 10u);
}

TEST_P(FaultInjection, EachCallOfEachStepFailsInTurn) {
  const Board& clean = *clean_;
  int runs = 0;
  for (Step step : kSteps) {
    std::vector<StepCall> calls = callsOf(step);
    std::map<size_t, std::string> locations;  // by k, from the first number
    for (int number : kFailureNumbers) {
      // The k-th call fails, for k = 1, 2, ... until the run has no k-th
      // call of the step and completes.
      for (size_t k = 1; k <= calls.size() + 1; ++k) {
        Board board(GetParam());
        board.failAt(step, int(k), number);
        int code = runQuillmar(board);
        ++runs;
        if (k > calls.size()) {
          EXPECT_EQ(code, 0) << kStepNames[int(step)] << " " << number;
          EXPECT_EQ(board.contents(), clean.contents());
          break;
        }
        const StepCall& at = calls[k - 1];
        SCOPED_TRACE(describe(at) + " fails with " + std::to_string(number));
        EXPECT_EQ(code, number);
        EXPECT_EQ(board.console, clean.console.substr(0, at.console));
        EXPECT_EQ(withoutLocation(board.standardOutput),
                  clean.standardOutput.substr(0, at.output) + failureLine(number));
        EXPECT_EQ(board.contents(), initial_);
        EXPECT_EQ(board.handlersRestored, 1);
        // The location names the check after the step, whatever the number.
        auto first = locations.emplace(k, locationOf(board.standardOutput)).first;
        EXPECT_EQ(locationOf(board.standardOutput), first->second);
      }
    }
  }
  RecordProperty("runs", runs);
}

TEST_P(FaultInjection, BreakBeforeEachConsoleWrite) {
  const Board& clean = *clean_;
  for (int w = 1; w <= clean.consoleWrites; ++w) {
    SCOPED_TRACE("break before console write " + std::to_string(w));
    Board board(GetParam());
    board.breakBeforeWrite = w;
    EXPECT_EQ(runQuillmar(board), 255);
    EXPECT_EQ(board.console, clean.console.substr(0, clean.consoleAfterWrite[w - 1]) + "^C\r\n");
    EXPECT_EQ(board.standardOutput, clean.standardOutput.substr(0, clean.outputAtWrite[w - 1]));
    EXPECT_EQ(board.contents(), initial_);
  }
}

TEST_P(FaultInjection, BreakDuringEachFileStep) {
  const Board& clean = *clean_;
  for (const StepCall& call : clean.steps) {
    SCOPED_TRACE("break during " + describe(call));
    Board board(GetParam());
    board.breakStep = call.step;
    board.breakCall = call.nth;
    EXPECT_EQ(runQuillmar(board), 255);
    size_t next = size_t(call.consoleWrites);
    if (next < clean.consoleAfterWrite.size()) {
      // The run goes on to its next console write and stops behind it.
      EXPECT_EQ(board.console, clean.console.substr(0, clean.consoleAfterWrite[next]) + "^C\r\n");
      EXPECT_EQ(board.standardOutput, clean.standardOutput.substr(0, clean.outputAtWrite[next]));
      EXPECT_EQ(board.contents(), initial_);
    } else {
      // After "whatever": the end steps notice it; the bulletin is
      // complete and in place.
      EXPECT_EQ(board.console, clean.console + "^C\r\n");
      EXPECT_EQ(board.standardOutput, clean.standardOutput);
      EXPECT_EQ(board.contents(), clean.contents());
    }
  }
}

// A break that is pending when a step fails wins when the console is
// closed: exit code 255 and no message line.
TEST_P(FaultInjection, PendingBreakOutranksAFailure) {
  struct Case { Step breakStep; int breakCall; Step failStep; int failCall; } cases[] = {
      {Step::kRead, 2, Step::kSize, 2},   // both on the log
      {Step::kWrite, 1, Step::kWrite, 2}, // both on the bulletin
  };
  const Board& clean = *clean_;
  for (const Case& c : cases) {
    Board board(GetParam());
    board.breakStep = c.breakStep;
    board.breakCall = c.breakCall;
    board.failAt(c.failStep, c.failCall, 101);
    EXPECT_EQ(runQuillmar(board), 255);
    const StepCall* failed = nullptr;
    for (const StepCall& s : clean.steps)
      if (s.step == c.failStep && s.nth == c.failCall) failed = &s;
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(board.console, clean.console.substr(0, failed->console) + "^C\r\n");
    EXPECT_EQ(board.standardOutput, clean.standardOutput.substr(0, failed->output));
    EXPECT_EQ(board.contents(), initial_);
  }
}

// --help and --version alone make one file step, the write of their text.
TEST(FaultInjectionInformation, FailedWriteOfTheText) {
  for (const char* tail : {"--help", "--version"}) {
    for (int number : kFailureNumbers) {
      SCOPED_TRACE(std::string(tail) + " fails with " + std::to_string(number));
      FakePlatform board;
      board.tail = tail;
      board.failAt(Step::kWrite, 1, number);
      EXPECT_EQ(runQuillmar(board), number);
      EXPECT_EQ(board.console, "");
      EXPECT_EQ(withoutLocation(board.standardOutput), failureLine(number));
      EXPECT_EQ(board.calls(Step::kWrite), 1);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Destinations, FaultInjection,
                         ::testing::Values(Destination::kFile, Destination::kRedirectedOutput,
                                           Destination::kDeviceOutput),
                         [](const auto& info) {
                           std::string name = describe(info.param);
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace quillmar
