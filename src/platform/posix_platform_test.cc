#include "platform/posix_platform.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

#include "platform/posix_errors.h"
#include "testing/e2e_harness.h"

namespace quillmar {
namespace {

TEST(PosixPlatform, FileStepsOnARealFile) {
  TempDir dir;
  dir.write("a/file", "abcdef");
  char* argv[] = {const_cast<char*>("quillmar"), const_cast<char*>("1"),
                  const_cast<char*>("out"), nullptr};
  PosixPlatform platform(3, argv);
  EXPECT_EQ(platform.commandTail(), "1 out");

  Handle h;
  ASSERT_EQ(platform.openExisting(dir.at("a\\file"), &h), 0);  // backslash works
  char buffer[10];
  size_t got = 0;
  ASSERT_EQ(platform.read(h, buffer, 4, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "abcd");
  int64_t position = 0, size = 0;
  EXPECT_EQ(platform.position(h, &position), 0);
  EXPECT_EQ(platform.fileSize(h, &size), 0);
  EXPECT_EQ(position, 4);
  EXPECT_EQ(size, 6);
  ASSERT_EQ(platform.read(h, buffer, 10, &got), 0);
  EXPECT_EQ(got, 2u);
  bool device = true;
  EXPECT_EQ(platform.isDevice(h, &device), 0);
  EXPECT_FALSE(device);
  EXPECT_EQ(platform.close(h), 0);

  EXPECT_EQ(platform.openExisting(dir.at("a/none"), &h), 2);
  EXPECT_EQ(platform.openExisting(dir.at("b/none"), &h), 3);
  EXPECT_EQ(platform.openExisting(dir.at("a/file/x"), &h), 3);
  EXPECT_EQ(platform.openExisting(dir.at("a"), &h), 5);
}

// A read-only file opens for reading only, though not for reading and
// writing (unless the tests run as root, who may write it); a directory
// fails either way.
TEST(PosixPlatform, ReadOnlyOpen) {
  TempDir dir;
  dir.write("a/names", "Sysop\n");
  ASSERT_EQ(::chmod(dir.at("a/names").c_str(), 0444), 0);
  PosixPlatform platform(0, nullptr);
  Handle h;
  ASSERT_EQ(platform.openReadOnly(dir.at("a\\NAMES"), &h), 0);  // case as the board's names
  char buffer[10];
  size_t got = 0;
  ASSERT_EQ(platform.read(h, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "Sysop\n");
  EXPECT_EQ(platform.close(h), 0);
  if (!runningAsRoot()) {
    EXPECT_EQ(platform.openExisting(dir.at("a/names"), &h), 5);
  }

  EXPECT_EQ(platform.openReadOnly(dir.at("a/none"), &h), 2);
  EXPECT_EQ(platform.openReadOnly(dir.at("b/none"), &h), 3);
  EXPECT_EQ(platform.openReadOnly(dir.at("a"), &h), 5);
  EXPECT_EQ(platform.openReadOnly(dir.at("a/"), &h), 5);
}

// The kernel hands SIGINT to any thread that does not block it, a worker of
// the statistics as well: the mark its handler sets there must reach the
// run's thread, which looks for it meanwhile with nothing else between them.
TEST(BreakSignal, MarkedOnAWorkerIsTakenOnTheRunsThread) {
  PosixPlatform platform(0, nullptr);
  platform.installHandlers();
  EXPECT_FALSE(platform.takeBreak());
  std::thread worker([] { pthread_kill(pthread_self(), SIGINT); });
  bool taken = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!taken && std::chrono::steady_clock::now() < until) taken = platform.takeBreak();
  worker.join();
  EXPECT_TRUE(taken);
  EXPECT_FALSE(platform.takeBreak());  // taking it clears it
  platform.restoreHandlers();
}

// SIGTERM and SIGHUP only mark a stop, as SIGINT marks a break; a bulletin
// closed while one is marked does not take the old one's place, and the
// mark stays for the run to act on.
TEST(StopSignal, MarksAndKeepsTheNewBulletinOut) {
  TempDir dir;
  dir.write("top.bbs", "old");
  PosixPlatform platform(0, nullptr);
  platform.installHandlers();
  EXPECT_FALSE(platform.takeStop());
  for (int signal : {SIGTERM, SIGHUP}) {
    raise(signal);
    EXPECT_TRUE(platform.takeStop()) << signal;
    EXPECT_FALSE(platform.takeStop()) << signal;  // taking it clears it
    EXPECT_FALSE(platform.takeBreak()) << signal;
  }
  Handle h;
  ASSERT_EQ(platform.createBulletin(dir.at("top.bbs"), &h), 0);
  size_t wrote = 0;
  ASSERT_EQ(platform.write(h, "new", 3, &wrote), 0);
  raise(SIGTERM);
  EXPECT_EQ(platform.close(h), 255);
  EXPECT_TRUE(platform.takeStop());
  platform.restoreHandlers();
  EXPECT_EQ(readFile(dir.at("top.bbs")), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(PosixErrors, MapsErrnoOntoDosNumbers) {
  struct Case { int err, number; } cases[] = {
      {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3}, {EMFILE, 4}, {ENFILE, 4},
      {EACCES, 5},  {EPERM, 5},        {EISDIR, 5}, {EROFS, 5},  {ETXTBSY, 5},
      {ENOSPC, 101}, {EDQUOT, 101},    {EFBIG, 101}, {EIO, 162}, {EPIPE, 160},
  };
  for (const Case& c : cases) EXPECT_EQ(dosNumber(c.err), c.number) << c.err;
}

}  // namespace
}  // namespace quillmar
