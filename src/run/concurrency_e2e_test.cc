// What a board with several nodes does at the same time as a run: other
// processes read the bulletin while it is rewritten, and the BBS appends
// calls to the log while it is read. Every loop here is bounded in count
// and in time.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "testing/e2e_harness.h"
#include "testing/test_board.h"

namespace quillmar {
namespace {

const std::string kCollecting = "*** collecting data .. ";

int64_t nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Whether the writer of the pipe `fd` has closed it.
bool stopped(int fd) {
  pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// The whole content of `path`; false when it cannot be opened or read.
bool readWhole(const std::string& path, std::string* content) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  content->clear();
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) content->append(buffer, size_t(n));
  close(fd);
  return n == 0;
}

// Runs `body` in a child process, which ends with _exit(0). `body` gets the
// write end of a pipe for its result, whose read end is returned in *result.
template <typename Body>
pid_t forkChild(int* result, Body body) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    body(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  *result = fds[0];
  return child;
}

// Reads a child's result and waits for its end.
template <typename T>
bool collect(pid_t child, int resultFd, T* result) {
  bool got = read(resultFd, result, sizeof *result) == ssize_t(sizeof *result);
  close(resultFd);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A board with nodes 1 and 2, each with a log of its own.
struct TwoNodeBoard {
  TempDir dir;
  ProgramRun run;

  TwoNodeBoard() {
    for (int node : {1, 2}) {
      std::string data = "bbs/data" + std::to_string(node);
      dir.write("bbs/config." + std::to_string(node), makeConfig(dir.at(data)));
      std::string log;
      for (int i = 0; i < 40 * node; ++i)
        log += makeRecord((node == 1 ? "Alpha " : "Beta ") + std::to_string(i % (7 * node)),
                          "Node " + std::to_string(node), 30 * i + node);
      dir.write(data + "/Lastcall.Dat", log);
    }
    run.env = {"DESIRE=" + dir.at("bbs")};
  }

  ProgramResult write(int node, const std::string& bulletin) {
    run.args = {std::to_string(node), dir.at(bulletin)};
    return runProgram(run);
  }
};

struct ReaderCounts {
  long reads = 0;
  long bad = 0;  // missing, or neither bulletin whole
  long first = 0;
  long second = 0;
};

TEST(Concurrency, ReadersSeeAWholeBulletinWhileItIsRewritten) {
  constexpr int kReaders = 3, kRewrites = 60;
  constexpr int64_t kLimitMs = 20000;
  TwoNodeBoard board;
  ASSERT_EQ(board.write(1, "first.bbs").exitCode, 0);
  ASSERT_EQ(board.write(2, "second.bbs").exitCode, 0);
  const std::string first = readFile(board.dir.at("first.bbs"));
  const std::string second = readFile(board.dir.at("second.bbs"));
  ASSERT_NE(first.size(), second.size());
  ASSERT_EQ(board.write(1, "out.bbs").exitCode, 0);
  const std::string path = board.dir.at("out.bbs");

  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  int64_t deadline = nowMs() + kLimitMs;
  std::vector<std::pair<pid_t, int>> readers;
  for (int r = 0; r < kReaders; ++r) {
    int result = -1;
    pid_t child = forkChild(&result, [&](int out) {
      close(stop[1]);
      ReaderCounts counts;
      std::string content;
      while (!stopped(stop[0]) && nowMs() < deadline + 5000) {
        ++counts.reads;
        if (!readWhole(path, &content)) ++counts.bad;
        else if (content == first) ++counts.first;
        else if (content == second) ++counts.second;
        else ++counts.bad;
      }
      ssize_t wrote = ::write(out, &counts, sizeof counts);
      (void)wrote;
    });
    ASSERT_GT(child, 0);
    readers.emplace_back(child, result);
  }
  close(stop[0]);

  int rewrites = 0;
  for (; rewrites < kRewrites && nowMs() < deadline; ++rewrites) {
    ProgramResult result = board.write(rewrites % 2 == 0 ? 2 : 1, "out.bbs");
    EXPECT_EQ(result.exitCode, 0) << result.console;
  }
  close(stop[1]);

  ReaderCounts total;
  for (auto [child, result] : readers) {
    ReaderCounts counts;
    ASSERT_TRUE(collect(child, result, &counts));
    EXPECT_EQ(counts.bad, 0) << "of " << counts.reads << " reads";
    total.reads += counts.reads;
    total.first += counts.first;
    total.second += counts.second;
  }
  RecordProperty("rewrites", rewrites);
  RecordProperty("reads", std::to_string(total.reads));
  // The reads met both bulletins, so they did overlap the rewrites.
  EXPECT_GT(total.first, 0);
  EXPECT_GT(total.second, 0);
  EXPECT_EQ(readFile(path), rewrites % 2 == 0 ? first : second);
  for (const auto& entry : std::filesystem::directory_iterator(board.dir.path()))
    EXPECT_EQ(entry.path().extension(), entry.is_directory() ? "" : ".bbs") << entry.path();
}

// The grand total that a bulletin's total line shows.
long long bulletinTotal(const std::string& bulletin) {
  std::smatch m;
  if (!std::regex_search(bulletin, m, std::regex("total online : +(-?[0-9]+) secs")))
    return -1;
  return std::stoll(m[1].str());
}

TEST(Concurrency, LogThatGrowsWhileItIsRead) {
  constexpr int kInitialRecords = 180000;  // about 30 MB, one second each
  TempDir dir;
  dir.write("bbs/config.1", makeConfig(dir.at("bbs/data")));
  const std::string log = dir.at("bbs/data/Lastcall.Dat");
  std::string initial;
  for (int i = 0; i < kInitialRecords; ++i)
    initial += makeRecord("Caller " + std::to_string(i % 1000), "Here", 1);
  const std::string appended = makeRecord("Appended", "There", 1);
  ProgramRun run;
  run.env = {"DESIRE=" + dir.at("bbs")};
  run.args = {"1", dir.at("out.bbs")};

  // How the BBS appends, once the run shows its collecting line: a burst of
  // whole records, one write each, that is over long before the run reaches
  // the end; whole records without pause until the run is over; or each
  // record in two writes with a pause between, so that the run may meet a
  // record that is only half there. The end a run meets while records are
  // being written may also fall inside one on this host: a write that spans
  // two pages of the file grows it a page at a time.
  struct Mode {
    const char* name;
    long records;  // at most
    bool halves;
    int attempts;  // until a run has read on past the first end (a run on
                   // several threads may be through before the burst begins)
  } modes[] = {{"burst", 2000, false, 10}, {"steady", 60000, false, 1},
               {"halves", 60000, true, 1}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    bool readOn = false;  // a run read records appended after it began
    for (int attempt = 0; attempt < mode.attempts && !readOn; ++attempt) {
      dir.write("bbs/data/Lastcall.Dat", initial);
      std::filesystem::remove(dir.at("out.bbs"));
      int go[2], stop[2];
      ASSERT_EQ(pipe(go), 0);
      ASSERT_EQ(pipe(stop), 0);
      int result = -1;
      pid_t appender = forkChild(&result, [&](int out) {
        close(go[1]);
        close(stop[1]);
        char byte;
        long count = 0;
        int fd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        int64_t deadline = nowMs() + 20000;
        if (fd >= 0 && read(go[0], &byte, 1) == 1) {
          const timespec pause = {0, 50000};
          while (count < mode.records && !stopped(stop[0]) && nowMs() < deadline) {
            if (mode.halves) {
              if (::write(fd, appended.data(), 100) != 100) break;
              nanosleep(&pause, nullptr);
              if (::write(fd, appended.data() + 100, 70) != 70) break;
            } else if (::write(fd, appended.data(), 170) != 170) {
              break;
            }
            ++count;
          }
        }
        ssize_t wrote = ::write(out, &count, sizeof count);
        (void)wrote;
      });
      ASSERT_GT(appender, 0);
      close(go[0]);
      close(stop[0]);

      StartedProgram program = startProgram(run);
      bool collecting = awaitConsole(program, kCollecting, 30000);
      ASSERT_EQ(::write(go[1], "g", 1), 1);
      close(go[1]);
      ProgramResult outcome = finishProgram(program);
      close(stop[1]);
      long count = 0;
      ASSERT_TRUE(collect(appender, result, &count));
      ASSERT_TRUE(collecting) << outcome.console;

      std::string property = std::string(mode.name) + "_" + std::to_string(attempt);
      if (outcome.exitCode == 0) {
        // The records it read: the initial ones and some of those appended.
        long long read = bulletinTotal(readFile(dir.at("out.bbs"))) - kInitialRecords;
        EXPECT_GE(read, 0);
        EXPECT_LE(read, count);
        EXPECT_EQ(outcome.console, bannerText() + kCollecting +
                                       "yeh manh\r\n*** sorting data .. sure\r\n"
                                       "*** writing bulletin " + dir.at("out.bbs") +
                                       " .. whatever\r\n");
        readOn = read > 0;
        RecordProperty(property, "exit 0, read " + std::to_string(read) + " of " +
                                     std::to_string(count) + " appended");
      } else {
        // It met a record that was not whole yet.
        EXPECT_EQ(outcome.exitCode, 100);
        EXPECT_EQ(outcome.console, bannerText() + kCollecting);
        EXPECT_TRUE(std::regex_match(
            outcome.out, std::regex("Runtime error 100 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
            << outcome.out;
        EXPECT_FALSE(fileExists(dir.at("out.bbs")));
        RecordProperty(property, "exit 100 after " + std::to_string(count) + " appended");
      }
    }
    if (mode.attempts > 1) {
      EXPECT_TRUE(readOn) << "no run read the records appended while it ran";
    }
  }
}

}  // namespace
}  // namespace quillmar
