#include "platform/win32_platform.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/bulletin_files.h"
#include "platform/code_location.h"
#include "platform/host_path.h"
#include "platform/temporary_names.h"
#include "platform/win32_errors.h"
#include "testing/failing_host_calls.h"

namespace quillmar {
namespace {

namespace fs = std::filesystem;

// A fresh folder below the temporary folder, removed at the end.
struct Folder {
  fs::path path;

  Folder() {
    std::random_device random;
    path = fs::temp_directory_path() /
           ("quillmar-test-" + std::to_string(random()) + std::to_string(GetCurrentProcessId()));
    fs::create_directories(path);
  }
  ~Folder() {
    std::error_code ignored;
    for (auto& entry : fs::recursive_directory_iterator(path, ignored))
      SetFileAttributesA(entry.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(path, ignored);
  }
  std::string at(const std::string& relative) const {
    return (path / relative).string();
  }
  void write(const std::string& relative, const std::string& content) const {
    fs::path file = path / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
  std::string read(const std::string& relative) const {
    std::ifstream in(path / relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The names in the folder, in order.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (auto& entry : fs::directory_iterator(path))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
};

// The result of opening `name`; a handle that opens is closed again.
int openResult(Platform& platform, const std::string& name) {
  Handle h = -1;
  int rc = platform.openExisting(name, &h);
  if (rc == 0) platform.close(h);
  return rc;
}

// Whether the host refuses to open `path` for writing.
bool refusesWriting(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return true;
  CloseHandle(h);
  return false;
}

int writeText(Platform& platform, Handle h, const std::string& text) {
  size_t wrote = 0;
  int rc = platform.write(h, text.data(), text.size(), &wrote);
  return rc != 0 ? rc : wrote == text.size() ? 0 : -1;
}

TEST(Win32Platform, FileStepsOnARealFile) {
  Folder dir;
  dir.write("a\\file", "abcdef");
  Win32Platform platform;

  Handle h = -1;
  ASSERT_EQ(platform.openExisting(dir.at("a\\file"), &h), 0);
  EXPECT_GE(h, 5);  // the standard handles keep their numbers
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
  ASSERT_EQ(platform.read(h, buffer, 10, &got), 0);
  EXPECT_EQ(got, 0u);
  bool device = true;
  EXPECT_EQ(platform.isDevice(h, &device), 0);
  EXPECT_FALSE(device);
  EXPECT_EQ(platform.close(h), 0);
  EXPECT_EQ(platform.close(h), 6);  // no longer a handle

  // The board keeps its log open for writing while it is read.
  HANDLE board = CreateFileA(dir.at("a\\file").c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(board, INVALID_HANDLE_VALUE);
  ASSERT_EQ(platform.openExisting(dir.at("a\\FILE"), &h), 0);  // any case
  EXPECT_EQ(platform.close(h), 0);
  CloseHandle(board);

  struct Case { std::string name; int number; } cases[] = {
      {dir.at("a\\none"), 2},
      {dir.at("b\\none"), 3},
      {dir.at("a\\file\\x"), 3},
      {dir.at("a"), 5},  // a directory
  };
  for (const Case& c : cases) EXPECT_EQ(openResult(platform, c.name), c.number) << c.name;
}

// The log is read at offsets by several threads through its one handle;
// read() goes on from its own position meanwhile.
TEST(Win32Platform, ReadsAtOffsetsSideBySide) {
  Folder dir;
  std::string content;
  for (int i = 0; i < (1 << 20) + 13; ++i) content += char('a' + i * 7 % 23 + i / 4096 % 3);
  dir.write("log", content);
  const int64_t size = int64_t(content.size());
  Win32Platform platform;
  Handle h = -1;
  ASSERT_EQ(platform.openExisting(dir.at("log"), &h), 0);

  char buffer[4096];
  size_t got = 0;
  int64_t position = 0;
  ASSERT_EQ(platform.read(h, buffer, 4, &got), 0);
  ASSERT_EQ(platform.readAt(h, 5000, buffer, 8, &got), 0);
  EXPECT_EQ(std::string(buffer, got), content.substr(5000, 8));
  ASSERT_EQ(platform.read(h, buffer, 4, &got), 0);
  EXPECT_EQ(std::string(buffer, got), content.substr(4, 4));
  EXPECT_EQ(platform.position(h, &position), 0);
  EXPECT_EQ(position, 8);

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      char own[4096];
      for (int r = 0; r < 300; ++r) {
        int64_t at = int64_t(t * 300 + r) * 104729 % size;
        size_t n = 0;
        int rc = platform.readAt(h, at, own, sizeof own, &n);
        size_t want = size_t(std::min<int64_t>(sizeof own, size - at));
        if (rc != 0 || n != want || content.compare(size_t(at), n, own, n) != 0) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);

  // At and beyond the end: what is there, then nothing, and no failure.
  struct Case { int64_t at; size_t got; } cases[] = {{size - 10, 10}, {size, 0}, {size + 5000, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(platform.readAt(h, c.at, buffer, sizeof buffer, &got), 0) << c.at;
    EXPECT_EQ(got, c.got) << c.at;
  }
  ASSERT_EQ(platform.read(h, buffer, 2, &got), 0);
  EXPECT_EQ(std::string(buffer, got), content.substr(8, 2));
  EXPECT_EQ(platform.close(h), 0);
}

TEST(Win32Platform, ReadOnlyFilesAreNeitherOpenedNorReplaced) {
  Folder dir;
  dir.write("config.1", "x");
  dir.write("top.bbs", "old text");
  for (const char* name : {"config.1", "top.bbs"})
    SetFileAttributesA(dir.at(name).c_str(), FILE_ATTRIBUTE_READONLY);
  if (!refusesWriting(dir.at("config.1")))
    GTEST_SKIP() << "this host lets read-only files be opened for writing (Wine run by root)";
  Win32Platform platform;
  EXPECT_EQ(openResult(platform, dir.at("config.1")), 5);  // although only read
  Handle h = -1;
  EXPECT_EQ(platform.createBulletin(dir.at("top.bbs"), &h), 5);
  EXPECT_EQ(dir.read("top.bbs"), "old text");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"config.1", "top.bbs"}));
}

// The sysop's own files are only read: a read-only one opens and reads.
TEST(Win32Platform, ReadOnlyOpen) {
  Folder dir;
  dir.write("a\\names", "Sysop\r\n");
  SetFileAttributesA(dir.at("a\\names").c_str(), FILE_ATTRIBUTE_READONLY);
  Win32Platform platform;
  Handle h = -1;
  ASSERT_EQ(platform.openReadOnly(dir.at("a\\NAMES"), &h), 0);
  char buffer[10];
  size_t got = 0;
  ASSERT_EQ(platform.read(h, buffer, sizeof buffer, &got), 0);
  EXPECT_EQ(std::string(buffer, got), "Sysop\r\n");
  EXPECT_EQ(platform.close(h), 0);
  EXPECT_EQ(platform.openReadOnly(dir.at("a\\none"), &h), 2);
  EXPECT_EQ(platform.openReadOnly(dir.at("b\\none"), &h), 3);
  EXPECT_EQ(platform.openReadOnly(dir.at("a"), &h), 5);  // a directory
}

TEST(Win32Platform, BulletinReplacesTheOldFileOnlyAtClose) {
  Folder dir;
  dir.write("top.bbs", "old text");
  Win32Platform platform;

  Handle h = -1;
  ASSERT_EQ(platform.createBulletin(dir.at("top.bbs"), &h), 0);
  bool device = true;
  EXPECT_EQ(platform.isDevice(h, &device), 0);
  EXPECT_FALSE(device);
  ASSERT_EQ(writeText(platform, h, "new"), 0);
  // Until the close, readers see the old bulletin; the text is in a file of
  // its own beside it, marked to go with the run.
  EXPECT_EQ(dir.read("top.bbs"), "old text");
  std::vector<std::string> names = dir.names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(isTemporaryName(names[0])) << names[0];
  EXPECT_EQ(platform.close(h), 0);
  EXPECT_EQ(dir.read("top.bbs"), "new");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"top.bbs"});

  // A new name appears only at the close, too.
  ASSERT_EQ(platform.createBulletin(dir.at("new.bbs"), &h), 0);
  ASSERT_EQ(writeText(platform, h, "fresh"), 0);
  EXPECT_FALSE(fs::exists(dir.at("new.bbs")));
  EXPECT_EQ(platform.close(h), 0);
  EXPECT_EQ(dir.read("new.bbs"), "fresh");
  EXPECT_EQ(dir.names().size(), 2u);
}

// Whether this host's ReplaceFile gives the new file the old one's hidden
// attribute, as Windows does (Wine keeps no attributes there).
bool replaceKeepsAttributes(const Folder& dir) {
  dir.write("probe.old", "old");
  dir.write("probe.new", "new");
  std::string old = dir.at("probe.old");
  SetFileAttributesA(old.c_str(), FILE_ATTRIBUTE_HIDDEN);
  bool kept = ReplaceFileA(old.c_str(), dir.at("probe.new").c_str(), nullptr, 0, nullptr,
                           nullptr) &&
              (GetFileAttributesA(old.c_str()) & FILE_ATTRIBUTE_HIDDEN) != 0;
  SetFileAttributesA(old.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(old.c_str());
  DeleteFileA(dir.at("probe.new").c_str());
  return kept;
}

TEST(Win32Platform, ReplacedBulletinKeepsTheOldFilesAttributes) {
  Folder dir;
  if (!replaceKeepsAttributes(dir))
    GTEST_SKIP() << "this host's ReplaceFile keeps no attributes (Wine)";
  dir.write("top.bbs", "old text");
  const std::string path = dir.at("top.bbs");
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
  Win32Platform platform;
  Handle h = -1;
  ASSERT_EQ(platform.createBulletin(path, &h), 0);
  ASSERT_EQ(writeText(platform, h, "new"), 0);
  ASSERT_EQ(platform.close(h), 0);
  EXPECT_EQ(dir.read("top.bbs"), "new");
  EXPECT_TRUE(GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"top.bbs"});
}

TEST(Win32Platform, BulletinByARelativeName) {
  Folder dir;
  dir.write("top.bbs", "old text");
  char previous[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, previous), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path.string().c_str()));
  Win32Platform platform;
  Handle h = -1;
  int created = platform.createBulletin("top.bbs", &h);
  int closed = created == 0 && writeText(platform, h, "new") == 0 ? platform.close(h) : -1;
  SetCurrentDirectoryA(previous);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(dir.read("top.bbs"), "new");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"top.bbs"});
}

TEST(Win32Platform, AbandonedBulletinLeavesTheOldOne) {
  Folder dir;
  dir.write("top.bbs", "old text");
  Win32Platform platform;
  Handle first = -1, second = -1;
  ASSERT_EQ(platform.createBulletin(dir.at("top.bbs"), &first), 0);
  ASSERT_EQ(platform.createBulletin(dir.at("other.bbs"), &second), 0);
  EXPECT_NE(first, second);
  ASSERT_EQ(writeText(platform, first, "half"), 0);
  platform.abandonBulletins();
  EXPECT_EQ(dir.names(), std::vector<std::string>{"top.bbs"});
  EXPECT_EQ(dir.read("top.bbs"), "old text");
  EXPECT_EQ(platform.close(first), 6);  // the handle went with its file
}

TEST(Win32Platform, BulletinThatCannotBeCreated) {
  Folder dir;
  fs::create_directories(dir.at("folder.bbs"));
  Win32Platform platform;
  struct Case { std::string name; int number; } cases[] = {
      {dir.at("folder.bbs"), 5},
      {dir.at("nowhere\\top.bbs"), 3},
  };
  Handle h = -1;
  for (const Case& c : cases)
    EXPECT_EQ(platform.createBulletin(c.name, &h), c.number) << c.name;
  // Nothing was left behind.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"folder.bbs"});
}

TEST(Win32Platform, FailedMoveKeepsNeitherTextNorTemporaryFile) {
  Folder dir;
  Win32Platform platform;
  Handle h = -1;
  ASSERT_EQ(platform.createBulletin(dir.at("top.bbs"), &h), 0);
  ASSERT_EQ(writeText(platform, h, "new"), 0);
  fs::create_directories(dir.at("top.bbs"));  // the name is taken meanwhile
  EXPECT_EQ(platform.close(h), 5);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"top.bbs"});
}

TEST(Win32Platform, OldBulletinRemovedMeanwhileIsNoFailure) {
  Folder dir;
  dir.write("top.bbs", "old text");
  Win32Platform platform;
  Handle h = -1;
  ASSERT_EQ(platform.createBulletin(dir.at("top.bbs"), &h), 0);
  ASSERT_EQ(writeText(platform, h, "new"), 0);
  ASSERT_TRUE(DeleteFileA(dir.at("top.bbs").c_str()));  // nothing left to replace
  EXPECT_EQ(platform.close(h), 0);
  EXPECT_EQ(dir.read("top.bbs"), "new");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"top.bbs"});
}

TEST(Win32Platform, DevicesAndLinkedFilesAreWrittenInPlace) {
  Folder dir;
  Win32Platform platform;
  Handle h = -1;
  ASSERT_EQ(platform.createBulletin("NUL", &h), 0);
  bool device = false;
  EXPECT_EQ(platform.isDevice(h, &device), 0);
  EXPECT_TRUE(device);
  EXPECT_EQ(writeText(platform, h, "gone"), 0);
  EXPECT_EQ(platform.close(h), 0);

  // Every name of a file with two shows the new text, at once.
  dir.write("top.bbs", "old text");
  ASSERT_TRUE(CreateHardLinkA(dir.at("link.bbs").c_str(), dir.at("top.bbs").c_str(), nullptr));
  ASSERT_EQ(platform.createBulletin(dir.at("top.bbs"), &h), 0);
  ASSERT_EQ(writeText(platform, h, "new"), 0);
  EXPECT_EQ(dir.read("link.bbs"), "old text");  // until the whole text is there
  EXPECT_EQ(platform.close(h), 0);
  EXPECT_EQ(dir.read("link.bbs"), "new");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"link.bbs", "top.bbs"}));
}

// Runs the bulletin writer's way: `text` handed on in 128-byte writes, the
// run ending at the first failure and throwing its bulletin away.
int writeBulletin(const std::string& path, const std::string& text, const HostCalls& calls) {
  BulletinFiles files(calls);
  HostFile f = kNoFile;
  if (int rc = files.create(path, &f)) return rc;
  for (size_t at = 0; at < text.size(); at += 128) {
    size_t n = std::min<size_t>(128, text.size() - at), wrote = 0;
    int error = files.write(f, text.data() + at, n, &wrote);
    if (error != 0 || wrote < n) {
      files.abandonAll();
      return error != 0 ? dosNumberForWin32(DWORD(error)) : 101;
    }
  }
  return files.finish(f);
}

std::string textOf(char c, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) text += char(c + i % 23);
  return text;
}

TEST(Win32Bulletin, EveryFailedCallKeepsTheOldBulletin) {
  // Every call that makes, writes, flushes, reserves, marks or puts in
  // place fails in turn, at each of its occurrences, on each path. After
  // each run the bulletin is the old one byte for byte, or (where the run
  // succeeded, or the last flush of a rewrite failed) the new one whole,
  // and no temporary is left.
  struct Fault { HostCall kind; DWORD error; enum { kFails, kWorks, kEither } outcome; };
  const Fault faults[] = {
      {HostCall::kCreateFile, ERROR_DISK_FULL, Fault::kFails},
      {HostCall::kCreateFile, ERROR_ACCESS_DENIED, Fault::kWorks},  // rewritten in place
      {HostCall::kWriteFile, ERROR_DISK_FULL, Fault::kFails},
      {HostCall::kWriteFile, ERROR_WRITE_FAULT, Fault::kFails},
      {HostCall::kFlushFileBuffers, ERROR_WRITE_FAULT, Fault::kFails},
      // The name and the mark are no must; the reservation, the length and
      // the clearing of the mark are.
      {HostCall::kSetFileInformation, ERROR_DISK_FULL, Fault::kEither},
      {HostCall::kSetFileInformation, ERROR_NOT_SUPPORTED, Fault::kEither},
      {HostCall::kReplaceFile, ERROR_ACCESS_DENIED, Fault::kFails},
      {HostCall::kMoveFile, ERROR_ACCESS_DENIED, Fault::kFails},
  };
  enum Shape { kReplaced, kGrownInPlace, kShrunkInPlace, kNew };
  const char* const shapeNames[] = {"replaced", "grown in place", "shrunk in place", "new"};
  const std::string oldText = textOf('a', 300), newText = textOf('A', 3 * 128 + 40);
  int reached[kHostCallKinds] = {};
  for (Shape shape : {kReplaced, kGrownInPlace, kShrunkInPlace, kNew}) {
    Folder dir;
    const std::string bulletin = dir.at("top.bbs"), second = dir.at("other.bbs");
    const std::string old = shape == kGrownInPlace ? oldText.substr(0, 200) : oldText;
    const std::string text = shape == kShrunkInPlace ? newText.substr(0, 130) : newText;
    auto makeOld = [&] {
      DeleteFileA(bulletin.c_str());
      DeleteFileA(second.c_str());
      if (shape == kNew) return;
      dir.write("top.bbs", old);
      if (shape != kReplaced) {
        ASSERT_TRUE(CreateHardLinkA(second.c_str(), bulletin.c_str(), nullptr));
      }
    };
    makeOld();
    const std::vector<std::string> names = dir.names();
    for (const Fault& fault : faults) {
      for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(std::string(shapeNames[shape]) + ", " + nameOf(fault.kind) + " " +
                     std::to_string(fault.error) + " at call " + std::to_string(failAt));
        makeOld();
        CallFaults plan{fault.kind, failAt, int(fault.error)};
        int rc = writeBulletin(bulletin, text, failingCalls(&plan));
        if (!plan.reached()) {
          EXPECT_EQ(rc, 0);
          EXPECT_EQ(dir.read("top.bbs"), text);
          break;
        }
        ++reached[int(fault.kind)];
        if (fault.outcome == Fault::kFails) {
          EXPECT_NE(rc, 0);
        } else if (fault.outcome == Fault::kWorks) {
          EXPECT_EQ(rc, 0);
        }
        bool inPlace = shape == kGrownInPlace || shape == kShrunkInPlace;
        std::string now = dir.read("top.bbs");
        if (rc == 0 || (inPlace && fault.kind == HostCall::kFlushFileBuffers)) {
          EXPECT_EQ(now, text);
        } else {
          EXPECT_EQ(now, shape == kNew ? "" : old);
        }
        if (inPlace) {
          EXPECT_EQ(dir.read("other.bbs"), now);
        }
        std::vector<std::string> left = names;
        if (shape == kNew && rc == 0) left = {"top.bbs"};
        EXPECT_EQ(dir.names(), left);
      }
    }
  }
  for (HostCall kind : {HostCall::kCreateFile, HostCall::kWriteFile, HostCall::kFlushFileBuffers,
                        HostCall::kSetFileInformation, HostCall::kReplaceFile, HostCall::kMoveFile})
    EXPECT_GT(reached[int(kind)], 0) << nameOf(kind);
}

TEST(Win32Bulletin, TemporariesOfRunsGoneAreRemovedAndNoOthers) {
  Folder dir;
  dir.write("top.bbs", "old");
  Win32Platform platform;
  // A run that ends without putting its bulletin in place, however it ends,
  // has its handles closed by the system, and its temporary goes with them.
  BulletinFiles killed;
  HostFile f = kNoFile;
  size_t wrote = 0;
  ASSERT_EQ(killed.create(dir.at("top.bbs"), &f), 0);
  ASSERT_EQ(killed.write(f, "half", 4, &wrote), 0);
  ASSERT_EQ(dir.names().size(), 2u);
  CloseHandle(reinterpret_cast<HANDLE>(f));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"top.bbs"});

  // One that a lost power left, under the name that proves it ours, goes at
  // the next run; a look-alike of the sysop's and a live run's stay.
  BulletinFiles live;
  ASSERT_EQ(live.create(dir.at("live.bbs"), &f), 0);
  ASSERT_EQ(live.write(f, "still writing", 13, &wrote), 0);
  dir.write("left.tmp", "half a bulletin");
  HANDLE h = CreateFileA(dir.at("left.tmp").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(GetFileInformationByHandle(h, &info));
  CloseHandle(h);
  std::string ours = temporaryNameOf(FileIdentity{
      info.dwVolumeSerialNumber, uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow});
  ASSERT_TRUE(MoveFileA(dir.at("left.tmp").c_str(), dir.at(ours).c_str()));
  dir.write("QM000000.TMP", "the sysop's own");
  std::vector<std::string> before = dir.names();
  ASSERT_EQ(before.size(), 4u);

  Handle b = -1;
  ASSERT_EQ(platform.createBulletin(dir.at("top.bbs"), &b), 0);
  ASSERT_EQ(writeText(platform, b, "new"), 0);
  ASSERT_EQ(platform.close(b), 0);
  before.erase(std::find(before.begin(), before.end(), ours));
  EXPECT_EQ(dir.names(), before);
  ASSERT_EQ(live.finish(f), 0);
  EXPECT_EQ(dir.read("live.bbs"), "still writing");
  EXPECT_EQ(dir.read("top.bbs"), "new");
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"QM000000.TMP", "live.bbs", "top.bbs"}));
}

// Standard output and standard error swapped for files for the length of a
// test, so that what the platform sends to each can be read back.
struct StandardFiles {
  Folder dir;
  HANDLE oldOut = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE oldErr = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE out = open("out"), err = open("err");

  StandardFiles() {
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, err);
  }
  ~StandardFiles() {
    SetStdHandle(STD_OUTPUT_HANDLE, oldOut);
    SetStdHandle(STD_ERROR_HANDLE, oldErr);
    CloseHandle(out);
    CloseHandle(err);
  }
  HANDLE open(const std::string& name) {
    return CreateFileA(dir.at(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
};

TEST(Win32Platform, ConsoleOnStandardErrorAndFailureLineOnStandardOutput) {
  StandardFiles files;
  Win32Platform platform;
  platform.consoleWrite("*** collecting data .. ");
  platform.consoleWrite("yeh manh\r\n\x07\xB3");
  ASSERT_EQ(writeText(platform, kStandardOutput, "bulletin\r\n"), 0);
  bool device = true;
  EXPECT_EQ(platform.isDevice(kStandardOutput, &device), 0);
  EXPECT_FALSE(device);  // a file: the writer buffers for it
  platform.reportFailure("Runtime error 002 at 0000:1234.\r\n");
  EXPECT_EQ(platform.close(kStandardOutput), 0);  // stays open
  EXPECT_EQ(files.dir.read("err"), "*** collecting data .. yeh manh\r\n\x07\xB3");
  EXPECT_EQ(files.dir.read("out"), "bulletin\r\nRuntime error 002 at 0000:1234.\r\n");
}

TEST(Win32Platform, BreakKeyOnlyMarks) {
  Win32Platform platform;
  platform.installHandlers();
  EXPECT_FALSE(platform.takeBreak());
  // The key goes to every process of a console, so the test takes a
  // console of its own for it, and gives it back at the end.
  bool hadConsole = FreeConsole();
  bool made = AllocConsole();
  SetConsoleCtrlHandler(nullptr, FALSE);  // Ctrl-C not ignored in it
  if (!made || !GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    platform.restoreHandlers();
    if (made) FreeConsole();
    if (hadConsole) AttachConsole(ATTACH_PARENT_PROCESS);
    GTEST_SKIP() << "no console of its own to press Ctrl-C in";
  }
  // The handler runs on a thread of its own, soon.
  bool marked = false;
  for (int i = 0; i < 500 && !marked; ++i) {
    marked = platform.takeBreak();
    if (!marked) Sleep(10);
  }
  EXPECT_TRUE(marked);
  EXPECT_FALSE(platform.takeBreak());  // taking it clears the mark
  platform.discardPendingKeys();
  platform.restoreHandlers();
  FreeConsole();
  if (hadConsole) AttachConsole(ATTACH_PARENT_PROCESS);
}

// GenerateConsoleCtrlEvent sends no close, logoff or shutdown event, so
// the handler's marking is tried on its own.
TEST(Win32Platform, ConsoleEventsMarkABreakOrAStop) {
  Win32Platform platform;
  struct Case { DWORD event; bool handled, isBreak, isStop; } cases[] = {
      {CTRL_C_EVENT, true, true, false},
      {CTRL_BREAK_EVENT, true, true, false},
      {CTRL_CLOSE_EVENT, true, false, true},
      {CTRL_LOGOFF_EVENT, true, false, true},
      {CTRL_SHUTDOWN_EVENT, true, false, true},
      {3, false, false, false},  // no such event
  };
  for (const Case& c : cases) {
    EXPECT_EQ(markControlEvent(c.event), c.handled) << c.event;
    EXPECT_EQ(platform.takeBreak(), c.isBreak) << c.event;
    EXPECT_EQ(platform.takeStop(), c.isStop) << c.event;
  }
}

TEST(Win32Platform, StopMarkedKeepsTheNewBulletinOut) {
  Folder dir;
  dir.write("top.bbs", "old text");
  Win32Platform platform;
  Handle h = -1;
  ASSERT_EQ(platform.createBulletin(dir.at("top.bbs"), &h), 0);
  ASSERT_EQ(writeText(platform, h, "new"), 0);
  markControlEvent(CTRL_CLOSE_EVENT);
  EXPECT_EQ(platform.close(h), 255);
  EXPECT_TRUE(platform.takeStop());  // left for the run to act on
  EXPECT_EQ(dir.read("top.bbs"), "old text");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"top.bbs"});
}

TEST(Win32Platform, DeviceFailuresFailTheStepWhileInstalled) {
  // No dialog asks to retry a drive that is not ready while the run goes on;
  // afterwards the mode the process had is back.
  UINT before = GetErrorMode();
  Win32Platform platform;
  platform.installHandlers();
  EXPECT_TRUE(GetErrorMode() & SEM_FAILCRITICALERRORS);
  EXPECT_TRUE(GetErrorMode() & SEM_NOOPENFILEERRORBOX);
  platform.restoreHandlers();
  EXPECT_EQ(GetErrorMode(), before);
}

TEST(Win32Platform, EnvironmentInStoredForm) {
  ASSERT_TRUE(SetEnvironmentVariableA("QUILLMAR_TEST_ENTRY", "C:\\BBS =x"));
  std::vector<std::string> env = Win32Platform().environment();
  EXPECT_NE(std::find(env.begin(), env.end(), "QUILLMAR_TEST_ENTRY=C:\\BBS =x"), env.end());
  SetEnvironmentVariableA("QUILLMAR_TEST_ENTRY", nullptr);
}

TEST(Win32CommandLine, TailAfterTheProgramName) {
  struct Case { std::string line, tail; } cases[] = {
      {"quillmar.exe 1 out", " 1 out"},
      {"quillmar.exe\t1", "\t1"},
      {"quillmar.exe", ""},
      {"\"C:\\Program Files\\quillmar.exe\" 1", " 1"},
      {"\"quillmar.exe\"1 out", "1 out"},   // the tail begins at the quote
      {"\"C:\\no end 1", ""},               // an unclosed quote takes the rest
      {"q\"x y\" 1", " y\" 1"},             // a quote inside is no quote
      {"quillmar.exe \"a b\"  x", " \"a b\"  x"},  // kept as typed
  };
  for (const Case& c : cases) EXPECT_EQ(commandTailOf(c.line), c.tail) << c.line;
}

TEST(Win32CommandLine, HostArgumentsAreTheRuntimesSplit) {
  using Spans = std::vector<TailSpan>;
  struct Case { std::string tail; Spans spans; } cases[] = {
      {"", {}},
      {"  1\tTOP.BBS ", {{2, 3}, {4, 11}}},
      {" 1 \"C:\\My BBS\\top.bbs\"", {{1, 2}, {3, 22}}},
      {" \"1 TOP.BBS\" x", {{1, 12}, {13, 14}}},
      {" a\"b c\"d e", {{1, 8}, {9, 10}}},  // quotes inside an argument
      {" \\\"a b", {{1, 4}, {5, 6}}},        // \" is a quote character
      {" \\\\\"a b\"", {{1, 8}}},          // \\ then a quote that opens
  };
  for (const Case& c : cases) EXPECT_EQ(argumentSpansOf(c.tail), c.spans) << c.tail;
}

TEST(Win32HostPath, OnlyMappedDrivesChange) {
  const std::vector<std::string> env = {"QUILLMAR_DRIVE_C=D:\\emu\\c",
                                        "quillmar_drive_e=E:\\emu\\e\\",
                                        "QUILLMAR_DRIVE_F="};
  struct Case { std::string name, path; } cases[] = {
      {"C:\\BBS\\config.1", "D:\\emu\\c\\BBS\\config.1"},
      {"c:\\bbs\\", "D:\\emu\\c\\bbs\\"},
      {"C:bbs\\config.1", "D:\\emu\\c\\bbs\\config.1"},  // from the drive's root
      {"C:", "D:\\emu\\c"},
      {"E:\\x", "E:\\emu\\e\\x"},  // one separator between the two
      {"e:x", "E:\\emu\\e\\x"},
      {"F:\\x", "F:\\x"},          // an unmapped drive is the host's own
      {"\\BBS\\config.1", "\\BBS\\config.1"},
      {"config.1", "config.1"},
      {"1:\\x", "1:\\x"},
  };
  for (const Case& c : cases) {
    std::string path;
    EXPECT_EQ(hostPath(c.name, env, &path), 0) << c.name;
    EXPECT_EQ(path, c.path) << c.name;
  }
}

TEST(Win32HostPath, MappedDriveReachesTheFile) {
  Folder dir;
  dir.write("BBS\\config.1", "abc");
  _putenv_s("QUILLMAR_DRIVE_C", dir.path.string().c_str());
  Win32Platform platform;
  Handle h = -1;
  EXPECT_EQ(platform.openExisting("c:\\bbs\\CONFIG.1", &h), 0);
  EXPECT_EQ(platform.close(h), 0);
  _putenv_s("QUILLMAR_DRIVE_C", "");
}

TEST(Win32Errors, MapsWindowsErrorsOntoDosNumbers) {
  struct Case { unsigned long error; int number; } cases[] = {
      {ERROR_SUCCESS, 0},
      {ERROR_FILE_NOT_FOUND, 2},
      {ERROR_PATH_NOT_FOUND, 3},
      {ERROR_TOO_MANY_OPEN_FILES, 4},
      {ERROR_ACCESS_DENIED, 5},
      {ERROR_INVALID_HANDLE, 6},
      {ERROR_SHARING_VIOLATION, 32},
      {ERROR_LOCK_VIOLATION, 33},
      {ERROR_FILE_EXISTS, 80},
      {ERROR_ALREADY_EXISTS, 80},
      {ERROR_DISK_FULL, 101},
      {ERROR_HANDLE_DISK_FULL, 101},
      {ERROR_WRITE_PROTECT, 150},
      {ERROR_NOT_READY, 152},
      {ERROR_CRC, 154},
      {ERROR_OUT_OF_PAPER, 159},
      {ERROR_GEN_FAILURE, 162},
      {ERROR_INVALID_NAME, 3},
      {ERROR_FILENAME_EXCED_RANGE, 3},
      {ERROR_BROKEN_PIPE, 160},
      {ERROR_NO_DATA, 160},
      {ERROR_PIPE_NOT_CONNECTED, 160},
      {ERROR_NO_MEDIA_IN_DRIVE, 152},
      {ERROR_TOO_MANY_SEMAPHORES, 162},  // 100 and up are no DOS numbers
      {ERROR_EXCL_SEM_ALREADY_OWNED, 162},
      {ERROR_IO_DEVICE, 162},
      {ERROR_UNABLE_TO_REMOVE_REPLACED, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(dosNumberForWin32(c.error), c.number) << c.error;
}

TEST(Win32CodeLocation, OffsetsCountFromTheLoadedImage) {
  // The program's own module is the image the offsets count from, and a
  // function of the program lies inside it.
  auto base = reinterpret_cast<const char*>(GetModuleHandleA(nullptr));
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const void* code = reinterpret_cast<const void*>(&dosNumberForWin32);
  uint32_t offset = imageOffset(code);
  EXPECT_EQ(base + offset, static_cast<const char*>(code));
  EXPECT_LT(offset, nt->OptionalHeader.SizeOfImage);
}

}  // namespace
}  // namespace quillmar
