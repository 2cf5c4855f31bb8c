// Writing the output file against a real directory.
#include "view/output_file.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/test_process.h"

namespace quillmar::view {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// A directory is listed in no fixed order, so the names are sorted to compare with a list; a
// leftover temporary file would show as an extra name.
std::vector<std::string> namesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The mask drops the file type from st_mode and keeps the permission, set-ID and sticky bits.
mode_t modeOf(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(ViewOutputFile, ReplacesAndKeepsThePermissions) {
  TempDir dir;
  const fs::path page = dir.at("page.html");
  // With the longer text first, a rewrite that did not cut the file would leave a tail behind
  // "new".
  writeFile(page, "old page, longer than the new one");
  ASSERT_EQ(::chmod(page.c_str(), 0644), 0);
  struct stat before;
  ASSERT_EQ(::stat(page.c_str(), &before), 0);
  ASSERT_EQ(writeOutputFile(page.string(), "new"), 0);
  EXPECT_EQ(readFile(page), "new");
  EXPECT_EQ(modeOf(page), 0644u);
  struct stat after;
  ASSERT_EQ(::stat(page.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"page.html"});
}

TEST(ViewOutputFile, NewFileTakesTheUmask) {
  TempDir dir;
  // The umask belongs to the whole process, so it is put back before ASSERT_EQ can leave the test.
  // 0666 less 022 gives the 0644 expected below.
  const mode_t old = ::umask(022);
  const int rc = writeOutputFile(dir.at("new.ans"), "x");
  ::umask(old);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(modeOf(dir.at("new.ans")), 0644u);
}

TEST(ViewOutputFile, LinkKeepsPointingAtTheNewText) {
  TempDir dir;
  writeFile(dir.at("real.txt"), "old");
  // The relative target is resolved from the link's own directory, not from the working directory.
  fs::create_symlink("real.txt", dir.at("link.txt"));
  ASSERT_EQ(writeOutputFile(dir.at("link.txt"), "new"), 0);
  EXPECT_TRUE(fs::is_symlink(dir.at("link.txt")));
  EXPECT_EQ(readFile(dir.at("real.txt")), "new");
}

// A failed write (the disk full) leaves the old file and no temporary one.
TEST(ViewOutputFile, FailureLeavesTheOldFile) {
  TempDir dir;
  const fs::path page = dir.at("page.html");
  writeFile(page, "old page");
  struct rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  struct rlimit small = limit;
  // Only the soft limit drops to 4 bytes; the hard limit stays, so the old value can be set again.
  // The new text has 28 bytes and cannot fit.
  small.rlim_cur = 4;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // By default SIGXFSZ ends the process; while it is ignored, the write fails with EFBIG instead.
  const sighandler_t old = signal(SIGXFSZ, SIG_IGN);
  const int rc = writeOutputFile(page.string(), "a new page that does not fit");
  // Signal and limit are restored before the checks, so that neither affects what the test program
  // writes afterwards.
  signal(SIGXFSZ, old);
  setrlimit(RLIMIT_FSIZE, &limit);
  EXPECT_EQ(rc, EFBIG);
  EXPECT_EQ(readFile(page), "old page");
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"page.html"});
}

// Devices and FIFOs are written as they are, never replaced or removed.
TEST(ViewOutputFile, DevicesAreWrittenDirectly) {
  EXPECT_EQ(writeOutputFile("/dev/null", "x"), 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  // /dev/full can be opened, but writing to it fails with ENOSPC, so this reaches the error path
  // of a direct write.
  EXPECT_EQ(writeOutputFile("/dev/full", "x"), ENOSPC);
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST(ViewOutputFile, HardLinkedFileIsRewrittenInPlace) {
  TempDir dir;
  writeFile(dir.at("a"), "old");
  fs::create_hard_link(dir.at("a"), dir.at("b"));
  // Renaming a new file over "a" would leave "b" with the old text, so reading through "b" shows
  // that the shared file itself was rewritten.
  ASSERT_EQ(writeOutputFile(dir.at("a"), "new"), 0);
  EXPECT_EQ(readFile(dir.at("b")), "new");
}

TEST(ViewOutputFile, MissingDirectoryAndDirectoryName) {
  TempDir dir;
  EXPECT_EQ(writeOutputFile(dir.at("no/such/page"), "x"), ENOENT);
  EXPECT_EQ(writeOutputFile(dir.path(), "x"), EISDIR);
  // The failed write to the directory's own name must not leave a temporary file inside it.
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

}  // namespace
}  // namespace quillmar::view
