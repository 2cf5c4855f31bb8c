// The failure location of the built program names the check that failed:
// addr2line turns it into that check's own source line, and no two checks
// share one location. The program is looked at as a sysop would look at it,
// with the binary tools of the toolchain that built it.
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/e2e_harness.h"
#include "testing/test_board.h"

namespace quillmar {
namespace {

const std::string kAddr2line = QUILLMAR_ADDR2LINE;
const std::string kObjdump = QUILLMAR_OBJDUMP;

// Standard output of `command`, run by the shell.
std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Where a check stands: the source file and line that addr2line names.
struct Site {
  std::string file;
  int line = 0;
  std::string text() const { return file + ":" + std::to_string(line); }
  bool operator<(const Site& other) const { return text() < other.text(); }
};

// The check that each address lies in: of the frames that addr2line shows
// for it (innermost first), the first one outside checkIo() and
// fatalIoFailure() themselves. An address that addr2line cannot place gives
// an empty file.
std::vector<Site> checkSites(const std::vector<uint64_t>& addresses) {
  std::string command = quoted(kAddr2line) + " -i -a -f -C -e " + quoted(kProgramUnderTest);
  for (uint64_t address : addresses) {
    char hex[24];
    snprintf(hex, sizeof hex, " 0x%llx", static_cast<unsigned long long>(address));
    command += hex;
  }
  // For each address a line "0x...", then two lines per frame: the
  // function, and "file:line" with perhaps a discriminator after it.
  std::vector<std::vector<std::string>> places;
  std::istringstream out(commandOutput(command));
  size_t lineOfFrame = 0;
  for (std::string line; std::getline(out, line);) {
    if (line.empty()) continue;
    if (line.starts_with("0x")) {
      places.emplace_back();
      lineOfFrame = 0;
    } else if (!places.empty() && lineOfFrame++ % 2 == 1) {
      places.back().push_back(line);
    }
  }
  std::vector<Site> sites;
  for (const std::vector<std::string>& frames : places) {
    sites.emplace_back();
    for (const std::string& place : frames) {
      std::smatch m;
      if (!std::regex_search(place, m, std::regex("^(.*):([0-9]+)"))) break;
      if (m[1].str().ends_with("failure/fatal.h")) continue;
      sites.back() = Site{m[1].str(), std::stoi(m[2].str())};
      break;
    }
  }
  return sites;
}

// The text of `site`'s source line.
std::string sourceLine(const Site& site) {
  std::ifstream in(site.file);
  std::string line;
  for (int n = 0; n < site.line && std::getline(in, line); ++n) {
  }
  return in ? line : std::string();
}

bool holdsCheck(const std::string& code) {
  return std::regex_search(code, std::regex("\\b(checkIo|fatalIoFailure)\\("));
}

// What to add to a failure location to get the address that addr2line
// looks up: 0 for the POSIX program, whose image starts at 0; the image
// base for the Windows one.
uint64_t imageBase() {
  if (!runsUnderWine()) return 0;
  std::smatch m;
  std::string headers = commandOutput(quoted(kObjdump) + " -p " + quoted(kProgramUnderTest));
  if (!std::regex_search(headers, m, std::regex("ImageBase\\s+([0-9a-fA-F]+)"))) return 0;
  return std::stoull(m[1].str(), nullptr, 16);
}

// Why a program's locations cannot be looked up here, or "" when they can.
std::string whyNotLookedUp() {
  if (kAddr2line.empty() || kObjdump.empty())
    return "the toolchain's addr2line or objdump was not found";
  // A Release build has no line table: its locations name no line anywhere.
  std::string sections = commandOutput(quoted(kObjdump) + " -h " + quoted(kProgramUnderTest));
  if (sections.find(".debug_line") == std::string::npos)
    return "the program was built without line information (-g)";
  return "";
}

// A board in which each case makes one step fail.
struct FailureLocationTest : ::testing::Test {
  TempDir dir;
  ProgramRun run;

  void SetUp() override {
    run = ProgramRun();
    dir.write("bbs/config.1", makeConfig(programPath(dir.at("bbs/data"))));
    std::string log;
    for (int i = 0; i < 40; ++i) log += makeRecord("Caller " + std::to_string(i), "Here", i);
    dir.write("bbs/data/Lastcall.Dat", log);
    run.env = {"DESIRE=" + programPath(dir.at("bbs"))};
    run.args = {"1", programPath(dir.at("out.bbs"))};
  }
};

TEST_F(FailureLocationTest, EachFailureNamesTheLineOfItsOwnCheck) {
  if (std::string why = whyNotLookedUp(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(runProgram(run).exitCode, 0);
  const size_t bulletinSize = readFile(dir.at("out.bbs")).size();

  // Each case fails at a check of its own.
  struct Case {
    const char* what;
    int number;
    const char* file;  // where the check stands
    std::function<void(FailureLocationTest&)> prepare;
    bool needsLimits = false;
  };
  const Case cases[] = {
      {"config missing", 2, "node_lookup.cc",
       [](FailureLocationTest& t) { t.run.args[0] = "2"; }},
      {"config short", 100, "node_lookup.cc",
       [](FailureLocationTest& t) {
         t.dir.write("bbs/config.1", makeConfig(programPath(t.dir.at("bbs/data")), 9999));
       }},
      {"log missing", 2, "last_calls_file.cc",
       [](FailureLocationTest& t) { std::remove(t.dir.at("bbs/data/Lastcall.Dat").c_str()); }},
      {"log ends inside a record", 100, "last_calls_file.cc",
       [](FailureLocationTest& t) {
         t.dir.write("bbs/data/Lastcall.Dat", makeRecord("Dan", "Here", 40) + "x");
       }},
      {"bulletin directory missing", 3, "bulletin_writer.cc",
       [](FailureLocationTest& t) { t.run.args[1] = programPath(t.dir.at("none/out.bbs")); }},
      {"disk full in the second line", 101, "bulletin_writer.cc",
       [](FailureLocationTest& t) { t.run.maxFileSize = 100; }, true},
      {"disk full at the close", 101, "bulletin_writer.cc",
       [bulletinSize](FailureLocationTest& t) { t.run.maxFileSize = bulletinSize - 1; },
       true},
  };
  const uint64_t base = imageBase();
  std::map<Site, std::string> seen;  // each check's line, and the case that named it
  for (const Case& c : cases) {
    if (c.needsLimits && runsUnderWine()) continue;  // limits reach Wine, not the program
    SetUp();
    c.prepare(*this);
    ProgramResult result = runProgram(run);
    EXPECT_EQ(result.exitCode, c.number) << c.what;
    std::smatch m;
    if (!std::regex_search(result.out, m,
                           std::regex("Runtime error [0-9]{3} at ([0-9A-F]{4}):([0-9A-F]{4})\\."))) {
      ADD_FAILURE() << c.what << ": no failure line in " << result.out;
      continue;
    }
    uint64_t location = std::stoull(m[1].str() + m[2].str(), nullptr, 16);
    Site site = checkSites({base + location}).at(0);
    EXPECT_EQ(std::filesystem::path(site.file).filename(), c.file)
        << c.what << " at " << m[0] << " names " << site.text();
    EXPECT_TRUE(holdsCheck(sourceLine(site)))
        << c.what << " names " << site.text() << ": " << sourceLine(site);
    auto [earlier, isNew] = seen.emplace(site, c.what);
    EXPECT_TRUE(isNew) << c.what << " and " << earlier->second << " share " << site.text();
  }
}

// The checks that the program's source holds: every line outside the
// failure path itself and the tests that calls checkIo() or
// fatalIoFailure().
std::set<Site> checksInTheSource() {
  std::set<Site> checks;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(QUILLMAR_SOURCE_DIR "/src")) {
    std::string path = entry.path().string();
    if (!entry.is_regular_file() || path.ends_with("_test.cc") ||
        path.find("/failure/fatal.") != std::string::npos ||
        !(path.ends_with(".cc") || path.ends_with(".h")))
      continue;
    std::ifstream in(path);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      std::string code = line.substr(0, line.find("//"));
      if (holdsCheck(code)) checks.insert(Site{std::filesystem::canonical(path).string(), n});
    }
  }
  return checks;
}

TEST(FailureLocation, EveryCheckInTheSourceHasACallOfItsOwn) {
  if (std::string why = whyNotLookedUp(); !why.empty()) GTEST_SKIP() << why;
  // The calls of fatalIoFailure(int) in the program's code.
  std::string code =
      commandOutput(quoted(kObjdump) + " -d --no-show-raw-insn " + quoted(kProgramUnderTest));
  std::regex call("^\\s*([0-9a-f]+):\\s.*\\bcall\\S*\\s+(0x)?[0-9a-f]+ <_ZN8quillmar14fatalIoFailureEi>");
  std::vector<uint64_t> calls;
  std::istringstream lines(code);
  std::smatch m;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, m, call)) calls.push_back(std::stoull(m[1].str(), nullptr, 16));
  ASSERT_FALSE(calls.empty()) << "no call of fatalIoFailure found";

  // A check whose call was merged into another's has none of its own: its
  // line is missing here.
  std::set<Site> called;
  for (Site& site : checkSites(calls)) {
    EXPECT_FALSE(site.file.empty()) << "a call that addr2line cannot place";
    if (site.file.empty()) continue;
    std::error_code ignored;
    std::filesystem::path file = std::filesystem::canonical(site.file, ignored);
    called.insert(Site{file.empty() ? site.file : file.string(), site.line});
  }
  for (const Site& check : checksInTheSource())
    EXPECT_TRUE(called.count(check))
        << check.text() << " has no call of its own: it shares another check's location";
  for (const Site& site : called)
    EXPECT_TRUE(holdsCheck(sourceLine(site))) << site.text() << " holds no check";
}

}  // namespace
}  // namespace quillmar
