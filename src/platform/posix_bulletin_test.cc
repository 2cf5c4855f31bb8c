// The bulletin files of the real host, against a temporary directory.
#include "platform/posix_platform.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "platform/bulletin_files.h"
#include "platform/temporary_names.h"
#include "testing/e2e_harness.h"
#include "testing/failing_host_calls.h"
#include "testing/file_attributes.h"

namespace quillmar {
namespace {

std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* d = opendir(directory.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
        names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool handleOpen(Handle h) { return fcntl(h, F_GETFD) != -1; }

struct PosixBulletinTest : ::testing::Test {
  TempDir dir;
  char* argv[2] = {const_cast<char*>("quillmar"), nullptr};
  PosixPlatform platform{1, argv};

  int writeText(Handle h, const std::string& text) {
    size_t wrote = 0;
    return platform.write(h, text.data(), text.size(), &wrote);
  }
};

TEST_F(PosixBulletinTest, ReplacesTheOldFileOnlyAtTheClose) {
  dir.write("b/top.bbs", "the old bulletin, longer than the new one");
  chmod(dir.at("b/top.bbs").c_str(), 0604);
  Handle h;
  ASSERT_EQ(platform.createBulletin(dir.at("b\\top.bbs"), &h), 0);
  ASSERT_EQ(writeText(h, "new"), 0);
  // Until the close the old file stands, and the new text grows in a file
  // that has no name yet: nothing else shows in the directory.
  EXPECT_EQ(readFile(dir.at("b/top.bbs")), "the old bulletin, longer than the new one");
  EXPECT_EQ(entriesOf(dir.at("b")), std::vector<std::string>{"top.bbs"});
  bool device = true;
  EXPECT_EQ(platform.isDevice(h, &device), 0);
  EXPECT_FALSE(device);

  ASSERT_EQ(platform.close(h), 0);
  EXPECT_FALSE(handleOpen(h));
  EXPECT_EQ(readFile(dir.at("b/top.bbs")), "new");
  EXPECT_EQ(modeOf(dir.at("b/top.bbs")), 0604u);
  EXPECT_EQ(entriesOf(dir.at("b")), std::vector<std::string>{"top.bbs"});
}

TEST_F(PosixBulletinTest, FailedWriteKeepsTheOldFileAtTheClose) {
  // A write that stops short (here at a file-size limit, in a child so that
  // the limit binds nothing else) keeps the text from being put in place,
  // even when the bulletin is closed afterwards.
  dir.write("top.bbs", "old");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {10, 10};
    setrlimit(RLIMIT_FSIZE, &limit);
    Handle h;
    if (platform.createBulletin(dir.at("top.bbs"), &h) != 0) _exit(1);
    int written = writeText(h, std::string(100, 'x'));
    int closed = platform.close(h);
    _exit(written == 101 && closed == 101 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readFile(dir.at("top.bbs")), "old");
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"top.bbs"});
}

TEST_F(PosixBulletinTest, NewFileGetsTheUsualPermissions) {
  mode_t old = umask(027);
  Handle h;
  int rc = platform.createBulletin(dir.at("new.bbs"), &h);
  umask(old);
  ASSERT_EQ(rc, 0);
  EXPECT_FALSE(fileExists(dir.at("new.bbs")));
  ASSERT_EQ(writeText(h, "text"), 0);
  ASSERT_EQ(platform.close(h), 0);
  EXPECT_EQ(readFile(dir.at("new.bbs")), "text");
  EXPECT_EQ(modeOf(dir.at("new.bbs")), 0640u);
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"new.bbs"});
}

TEST_F(PosixBulletinTest, LinksAreFollowed) {
  dir.write("real/top.bbs", "old");
  dir.makeDirectory("names");
  ASSERT_EQ(symlink("../real/top.bbs", dir.at("names/top.bbs").c_str()), 0);
  ASSERT_EQ(symlink("later.bbs", dir.at("names/dangling").c_str()), 0);
  Handle h;
  ASSERT_EQ(platform.createBulletin(dir.at("names/top.bbs"), &h), 0);
  ASSERT_EQ(writeText(h, "new"), 0);
  ASSERT_EQ(platform.close(h), 0);
  struct stat st;
  ASSERT_EQ(lstat(dir.at("names/top.bbs").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(dir.at("real/top.bbs")), "new");
  // A link to a name not there yet creates that name.
  ASSERT_EQ(platform.createBulletin(dir.at("names/dangling"), &h), 0);
  ASSERT_EQ(writeText(h, "first"), 0);
  ASSERT_EQ(platform.close(h), 0);
  EXPECT_EQ(readFile(dir.at("names/later.bbs")), "first");
  EXPECT_EQ(entriesOf(dir.at("names")),
            (std::vector<std::string>{"dangling", "later.bbs", "top.bbs"}));
  EXPECT_EQ(entriesOf(dir.at("real")), std::vector<std::string>{"top.bbs"});
}

TEST_F(PosixBulletinTest, AbandonedBulletinLeavesTheOldOne) {
  dir.write("top.bbs", "old");
  Handle first, second;
  ASSERT_EQ(platform.createBulletin(dir.at("top.bbs"), &first), 0);
  ASSERT_EQ(platform.createBulletin(dir.at("other.bbs"), &second), 0);
  ASSERT_EQ(writeText(first, "half a bulletin"), 0);
  platform.abandonBulletins();
  EXPECT_FALSE(handleOpen(first));
  EXPECT_FALSE(handleOpen(second));
  EXPECT_EQ(readFile(dir.at("top.bbs")), "old");
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"top.bbs"});
}

TEST_F(PosixBulletinTest, TwoWritersOfOneNameDoNotMeet) {
  // As two nodes writing the same bulletin at the same moment: each text
  // grows in a file of its own, and the name shows one of them whole.
  dir.write("top.bbs", "old");
  Handle a, b;
  ASSERT_EQ(platform.createBulletin(dir.at("top.bbs"), &a), 0);
  ASSERT_EQ(platform.createBulletin(dir.at("top.bbs"), &b), 0);
  ASSERT_EQ(writeText(a, "node one"), 0);
  ASSERT_EQ(writeText(b, "node two"), 0);
  ASSERT_EQ(platform.close(b), 0);
  EXPECT_EQ(readFile(dir.at("top.bbs")), "node two");
  ASSERT_EQ(platform.close(a), 0);
  EXPECT_EQ(readFile(dir.at("top.bbs")), "node one");
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"top.bbs"});
}

TEST_F(PosixBulletinTest, NamesThatCannotBeCreatedFailFirst) {
  dir.write("file", "x");
  dir.makeDirectory("dir");
  dir.write("locked/top.bbs", "old");
  chmod(dir.at("locked/top.bbs").c_str(), 0444);
  struct Case { std::string name; int number; } cases[] = {
      {dir.at("dir"), 5},
      {dir.at("dir/"), 5},
      {dir.at("missing/top.bbs"), 3},
      {dir.at("file/top.bbs"), 3},
  };
  for (const Case& c : cases) {
    Handle h = -1;
    EXPECT_EQ(platform.createBulletin(c.name, &h), c.number) << c.name;
  }
  if (!runningAsRoot()) {
    Handle h = -1;
    EXPECT_EQ(platform.createBulletin(dir.at("locked/top.bbs"), &h), 5);
  }
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"dir", "file", "locked"}));
  EXPECT_EQ(entriesOf(dir.at("dir")), std::vector<std::string>{});
  EXPECT_EQ(readFile(dir.at("locked/top.bbs")), "old");
}

TEST_F(PosixBulletinTest, DevicesAndFifosAreWrittenDirectly) {
  Handle h;
  ASSERT_EQ(platform.createBulletin("/dev/null", &h), 0);
  bool device = false;
  EXPECT_EQ(platform.isDevice(h, &device), 0);
  EXPECT_TRUE(device);
  EXPECT_EQ(writeText(h, "gone"), 0);
  EXPECT_EQ(platform.close(h), 0);

  ASSERT_EQ(mkfifo(dir.at("fifo").c_str(), 0600), 0);
  int reader = open(dir.at("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(platform.createBulletin(dir.at("fifo"), &h), 0);
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"fifo"});
  EXPECT_EQ(platform.isDevice(h, &device), 0);
  EXPECT_FALSE(device);
  ASSERT_EQ(writeText(h, "through"), 0);
  EXPECT_EQ(platform.close(h), 0);
  char buffer[16];
  EXPECT_EQ(read(reader, buffer, sizeof buffer), 7);
  EXPECT_EQ(std::string(buffer, 7), "through");
  close(reader);
}

TEST_F(PosixBulletinTest, FileWithSeveralNamesIsRewrittenInPlace) {
  dir.write("node1.bbs", "old");
  ASSERT_EQ(link(dir.at("node1.bbs").c_str(), dir.at("node2.bbs").c_str()), 0);
  Handle h;
  ASSERT_EQ(platform.createBulletin(dir.at("node1.bbs"), &h), 0);
  ASSERT_EQ(writeText(h, "new"), 0);
  ASSERT_EQ(platform.close(h), 0);
  EXPECT_EQ(readFile(dir.at("node2.bbs")), "new");
}

TEST_F(PosixBulletinTest, UnwritableDirectoryRewritesInPlace) {
  if (runningAsRoot()) GTEST_SKIP() << "root may add names to any directory";
  dir.write("ro/top.bbs", "old");
  chmod(dir.at("ro").c_str(), 0555);
  Handle h;
  ASSERT_EQ(platform.createBulletin(dir.at("ro/top.bbs"), &h), 0);
  ASSERT_EQ(writeText(h, "new"), 0);
  ASSERT_EQ(platform.close(h), 0);
  EXPECT_EQ(readFile(dir.at("ro/top.bbs")), "new");
  EXPECT_EQ(platform.createBulletin(dir.at("ro/other.bbs"), &h), 5);
}

// Writes "new" over `path` in a child process that runs as user `uid` of
// group `gid` with the supplementary `groups`; returns whether it worked.
bool writeAsUser(const std::string& path, uid_t uid, gid_t gid,
                 const std::vector<gid_t>& groups) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    if (setgroups(groups.size(), groups.data()) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0)
      _exit(1);
    char* argv[] = {const_cast<char*>("quillmar"), nullptr};
    PosixPlatform platform(1, argv);
    Handle h;
    size_t wrote = 0;
    if (platform.createBulletin(path, &h) != 0) _exit(2);
    if (platform.write(h, "new", 3, &wrote) != 0 || platform.close(h) != 0) _exit(3);
    _exit(0);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST_F(PosixBulletinTest, OwnerAndGroupThatCannotBeKeptRewriteInPlace) {
  if (!runningAsRoot()) GTEST_SKIP() << "needs root to run as other users";
  // The runner is user 1500 of group 1500; the board's bulletin belongs to
  // the owner and group below. A new file that could not have them would
  // shut the board out of its own bulletin.
  struct Case {
    const char* what;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::vector<gid_t> runnerGroups;
    bool replaced;  // a new file takes the old one's place
  } cases[] = {
      {"the runner's own file of a group it is in", 1500, 3000, 0640, {3000}, true},
      {"another user's file", 2000, 3000, 0660, {3000}, false},
      {"a group the runner is not in", 1500, 3000, 0640, {}, false},
  };
  chmod(dir.path().c_str(), 0755);
  dir.makeDirectory("b");
  chmod(dir.at("b").c_str(), 0777);
  const std::string path = dir.at("b/top.bbs");
  for (const Case& c : cases) {
    dir.write("b/top.bbs", "the old bulletin");
    ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    EXPECT_TRUE(writeAsUser(path, 1500, 1500, c.runnerGroups)) << c.what;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(readFile(path), "new") << c.what;
    EXPECT_EQ(after.st_uid, c.owner) << c.what;
    EXPECT_EQ(after.st_gid, c.group) << c.what;
    EXPECT_EQ(after.st_mode & 07777, c.mode) << c.what;
    EXPECT_EQ(after.st_ino != before.st_ino, c.replaced) << c.what;
    EXPECT_EQ(entriesOf(dir.at("b")), std::vector<std::string>{"top.bbs"}) << c.what;
  }
}

ino_t inodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// An old bulletin with what a sysop set on it: an ACL that lets in the
// board's user 1234, and an attribute of the sysop's own.
struct AttributedBulletinTest : PosixBulletinTest {
  std::string bulletin;
  std::map<std::string, std::string> before;

  void SetUp() override {
    bulletin = dir.at("top.bbs");
    dir.write("top.bbs", "the old bulletin");
    chmod(bulletin.c_str(), 0640);
    std::string refused = attributesRefusedAt(bulletin);
    if (!refused.empty()) GTEST_SKIP() << refused;
    ASSERT_EQ(setAttribute(bulletin, kAccessAcl, aclGrantingUser(1234)), 0);
    ASSERT_EQ(setAttribute(bulletin, "user.origin", "set by the sysop"), 0);
    before = attributesOf(bulletin);
    ASSERT_EQ(before.count(kAccessAcl), 1u);
  }
};

TEST_F(AttributedBulletinTest, ReplacedBulletinKeepsTheAclAndAttributes) {
  mode_t mode = modeOf(bulletin);
  ino_t old = inodeOf(bulletin);
  Handle h;
  ASSERT_EQ(platform.createBulletin(bulletin, &h), 0);
  ASSERT_EQ(writeText(h, "new"), 0);
  ASSERT_EQ(platform.close(h), 0);
  EXPECT_EQ(readFile(bulletin), "new");
  EXPECT_NE(inodeOf(bulletin), old);  // a new file took the name
  EXPECT_EQ(attributesOf(bulletin), before);
  EXPECT_EQ(modeOf(bulletin), mode);
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"top.bbs"});
}

TEST_F(AttributedBulletinTest, AnAclTheDirectoryHandsDownIsNotKept) {
  // The directory gives every new file an ACL; the old bulletin has none,
  // and neither has its replacement.
  dir.write("d/top.bbs", "old");
  const std::string plain = dir.at("d/top.bbs");
  ASSERT_EQ(setAttribute(dir.at("d"), kDefaultAcl, aclGrantingUser(1234)), 0);
  mode_t mode = modeOf(plain);
  int hostError = 0;
  ASSERT_EQ(writeWholeFile(plain, "new", &hostError), 0);
  EXPECT_EQ(readFile(plain), "new");
  EXPECT_EQ(attributesOf(plain), (std::map<std::string, std::string>{}));
  EXPECT_EQ(modeOf(plain), mode);
}

TEST_F(AttributedBulletinTest, AttributesThatCannotBeGivenRewriteInPlace) {
  // This user or this file system cannot give a new file an attribute or
  // an owner: the old file is rewritten and keeps them. A failure of the
  // disk at the same step fails the run instead, with the old file as it
  // was.
  struct Case { HostCall kind; int error; int number; } cases[] = {
      {HostCall::kSetAttribute, EPERM, 0},    {HostCall::kSetAttribute, ENOTSUP, 0},
      {HostCall::kSetAttribute, EIO, 162},    {HostCall::kSetAttribute, ENOSPC, 101},
      {HostCall::kListAttributes, EIO, 162},  {HostCall::kFchmod, EPERM, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.kind)) + " " + std::strerror(c.error));
    dir.write("top.bbs", "the old bulletin");
    ino_t old = inodeOf(bulletin);
    CallFaults faults{c.kind, 1, c.error};
    int hostError = 0;
    EXPECT_EQ(writeWholeFile(bulletin, "new", &hostError, failingCalls(&faults)), c.number);
    EXPECT_EQ(readFile(bulletin), c.number == 0 ? "new" : "the old bulletin");
    EXPECT_EQ(inodeOf(bulletin), old);
    EXPECT_EQ(attributesOf(bulletin), before);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"top.bbs"});
  }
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
      return error != 0 ? bulletin_host::failureNumber(error, std::string()) : 101;
    }
  }
  return files.finish(f);
}

std::string textOf(char c, size_t size) {
  std::string text;
  for (size_t i = 0; i < size; ++i) text += char(c + i % 23);
  return text;
}

TEST(PosixBulletinFaults, EveryFailedCallKeepsTheOldBulletin) {
  // Every call that writes, flushes, reserves, keeps an attribute or puts
  // in place fails in turn, at each of its occurrences, on each path: a
  // replacement, a rewrite in place growing and shrinking the file, a new
  // name. After each run the bulletin is the old one byte for byte, or
  // (only where the run succeeded, or the last flush of a rewrite failed)
  // the new one whole; it keeps its attributes, and nothing else is left.
  struct Fault { HostCall kind; int error; enum { kFails, kWorks, kEither } outcome; };
  const Fault faults[] = {
      {HostCall::kOpen, EIO, Fault::kFails},
      {HostCall::kOpen, EOPNOTSUPP, Fault::kEither},  // first: no unnamed files here
      {HostCall::kWrite, ENOSPC, Fault::kFails},      {HostCall::kWrite, EIO, Fault::kFails},
      {HostCall::kPwrite, ENOSPC, Fault::kFails},     {HostCall::kPwrite, EIO, Fault::kFails},
      {HostCall::kFsync, EIO, Fault::kFails},
      {HostCall::kFallocate, ENOSPC, Fault::kFails},
      {HostCall::kFallocate, EOPNOTSUPP, Fault::kWorks},
      {HostCall::kFtruncate, EIO, Fault::kFails},
      {HostCall::kFchown, EPERM, Fault::kWorks},      {HostCall::kFchown, EIO, Fault::kFails},
      {HostCall::kFchmod, EPERM, Fault::kWorks},      {HostCall::kFchmod, EIO, Fault::kFails},
      {HostCall::kListAttributes, EIO, Fault::kFails},
      {HostCall::kGetAttribute, EPERM, Fault::kWorks},
      {HostCall::kGetAttribute, EIO, Fault::kFails},
      {HostCall::kSetAttribute, EPERM, Fault::kWorks},
      {HostCall::kSetAttribute, ENOSPC, Fault::kFails},
      {HostCall::kRemoveAttribute, EACCES, Fault::kWorks},
      {HostCall::kRemoveAttribute, EIO, Fault::kFails},
      {HostCall::kLinkat, EIO, Fault::kEither},  // the proving name of a named file is no must
      {HostCall::kRename, EIO, Fault::kFails},        {HostCall::kRename, EXDEV, Fault::kFails},
  };
  enum Shape { kReplaced, kGrownInPlace, kShrunkInPlace, kNew };
  const char* const shapeNames[] = {"replaced", "grown in place", "shrunk in place", "new"};
  const std::string oldText = textOf('a', 300), newText = textOf('A', 3 * 128 + 40);
  int reached[kHostCallKinds] = {};
  for (Shape shape : {kReplaced, kGrownInPlace, kShrunkInPlace, kNew}) {
    TempDir dir;
    const std::string bulletin = dir.at("top.bbs"), second = dir.at("other.bbs");
    const std::string old = shape == kGrownInPlace ? oldText.substr(0, 200) : oldText;
    const std::string text = shape == kShrunkInPlace ? newText.substr(0, 130) : newText;
    // The old file as a board would have it: an attribute of the sysop's,
    // a directory that hands new files an ACL of their own to be taken
    // away again, another owner where we may give it one.
    auto makeOld = [&] {
      ::unlink(bulletin.c_str());
      ::unlink(second.c_str());
      if (shape == kNew) return;
      dir.write("top.bbs", old);
      ::removexattr(bulletin.c_str(), kAccessAcl);  // the directory's, given as made
      setAttribute(bulletin, "user.origin", "set by the sysop");
      if (runningAsRoot()) {
        ASSERT_EQ(chown(bulletin.c_str(), 1234, 1234), 0);
      }
      if (shape != kReplaced) {
        ASSERT_EQ(link(bulletin.c_str(), second.c_str()), 0);
      }
    };
    setAttribute(dir.path(), kDefaultAcl, aclGrantingUser(1234));
    makeOld();
    const auto attributes = attributesOf(bulletin);
    const std::vector<std::string> names = entriesOf(dir.path());
    for (const Fault& fault : faults) {
      for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(std::string(shapeNames[shape]) + ", " + nameOf(fault.kind) + " " +
                     std::strerror(fault.error) + " at call " + std::to_string(failAt));
        makeOld();
        CallFaults plan{fault.kind, failAt, fault.error};
        int rc = writeBulletin(bulletin, text, failingCalls(&plan));
        if (!plan.reached()) {
          EXPECT_EQ(rc, 0);
          EXPECT_EQ(readFile(bulletin), text);
          break;
        }
        ++reached[int(fault.kind)];
        if (fault.outcome == Fault::kFails) {
          EXPECT_NE(rc, 0);
        } else if (fault.outcome == Fault::kWorks) {
          EXPECT_EQ(rc, 0);
        }
        if (fault.error == ENOSPC) {
          EXPECT_EQ(rc, 101);
        }
        bool inPlace = shape == kGrownInPlace || shape == kShrunkInPlace;
        std::string now = shape == kNew && rc != 0 && !fileExists(bulletin)
                              ? std::string()
                              : readFile(bulletin);
        if (rc == 0 || (inPlace && fault.kind == HostCall::kFsync))
          EXPECT_EQ(now, text);
        else
          EXPECT_EQ(now, shape == kNew ? "" : old);
        if (inPlace) {
          EXPECT_EQ(readFile(second), now);
        }
        if (shape != kNew) {
          EXPECT_EQ(attributesOf(bulletin), attributes);
        }
        std::vector<std::string> left = names;
        if (shape == kNew && rc == 0) left = {"top.bbs"};
        EXPECT_EQ(entriesOf(dir.path()), left);
      }
    }
  }
  // Each kind of call was reached on some path, so that each was failed.
  for (HostCall kind : {HostCall::kOpen, HostCall::kWrite, HostCall::kPwrite, HostCall::kFsync,
                        HostCall::kFallocate, HostCall::kFtruncate, HostCall::kLinkat,
                        HostCall::kRename})
    EXPECT_GT(reached[int(kind)], 0) << nameOf(kind);
  if (attributesRefusedAt(TempDir().path()).empty()) {
    for (HostCall kind : {HostCall::kFchmod, HostCall::kListAttributes, HostCall::kGetAttribute,
                          HostCall::kSetAttribute, HostCall::kRemoveAttribute})
      EXPECT_GT(reached[int(kind)], 0) << nameOf(kind);
  }
  if (runningAsRoot()) {
    EXPECT_GT(reached[int(HostCall::kFchown)], 0);
  }
}

// A run that is killed while it writes leaves nothing where the file
// system makes files without a name. Where it does not (here: the host
// calls say so, as on vfat or NFS), it leaves a temporary of its own name,
// and the next run removes that.
TEST_F(PosixBulletinTest, AKilledRunsTemporaryIsGoneByTheNextRun) {
  dir.write("top.bbs", "old");
  for (bool unnamedRefused : {false, true}) {
    SCOPED_TRACE(unnamedRefused ? "named temporaries" : "unnamed temporaries");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CallFaults plan{HostCall::kOpen, unnamedRefused ? 1 : 0, EOPNOTSUPP};
      BulletinFiles files(failingCalls(&plan));
      HostFile f = kNoFile;
      size_t wrote = 0;
      if (files.create(dir.at("top.bbs"), &f) != 0) _exit(1);
      files.write(f, "half a bulletin", 15, &wrote);
      raise(SIGKILL);
      _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    std::vector<std::string> left = entriesOf(dir.path());
    if (unnamedRefused) {
      ASSERT_EQ(left.size(), 2u);
      struct stat st;
      ASSERT_EQ(stat(dir.at(left[0]).c_str(), &st), 0);
      EXPECT_EQ(left[0], temporaryNameOf(FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)}));
      EXPECT_EQ(readFile(dir.at(left[0])), "half a bulletin");
    } else {
      EXPECT_EQ(left, std::vector<std::string>{"top.bbs"});
    }
    EXPECT_EQ(readFile(dir.at("top.bbs")), "old");

    Handle h;
    ASSERT_EQ(platform.createBulletin(dir.at("top.bbs"), &h), 0);
    ASSERT_EQ(writeText(h, "new"), 0);
    ASSERT_EQ(platform.close(h), 0);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"top.bbs"});
    EXPECT_EQ(readFile(dir.at("top.bbs")), "new");
    dir.write("top.bbs", "old");
  }
}

TEST_F(PosixBulletinTest, ALiveRunsTemporaryAndALookAlikeStay) {
  // A file of the sysop's that only looks like one of ours, and the named
  // temporary of a run still writing: a run that writes a bulletin beside
  // them removes neither.
  dir.write("QM000000.TMP", "the sysop's own");
  dir.write("QMABCDEF.TMP", "the sysop's too");
  CallFaults plan{HostCall::kOpen, 1, EOPNOTSUPP};
  BulletinFiles live(failingCalls(&plan));
  HostFile f = kNoFile;
  size_t wrote = 0;
  ASSERT_EQ(live.create(dir.at("live.bbs"), &f), 0);
  ASSERT_EQ(live.write(f, "still writing", 13, &wrote), 0);
  std::vector<std::string> before = entriesOf(dir.path());
  ASSERT_EQ(before.size(), 3u);
  for (int run = 0; run < 3; ++run) {
    Handle h;
    ASSERT_EQ(platform.createBulletin(dir.at("top.bbs"), &h), 0);
    ASSERT_EQ(writeText(h, "run " + std::to_string(run)), 0);
    ASSERT_EQ(platform.close(h), 0);
  }
  before.push_back("top.bbs");
  std::sort(before.begin(), before.end());
  EXPECT_EQ(entriesOf(dir.path()), before);
  ASSERT_EQ(live.finish(f), 0);
  EXPECT_EQ(readFile(dir.at("live.bbs")), "still writing");
  EXPECT_EQ(readFile(dir.at("QM000000.TMP")), "the sysop's own");
  EXPECT_EQ(entriesOf(dir.path()),
            (std::vector<std::string>{"QM000000.TMP", "QMABCDEF.TMP", "live.bbs", "top.bbs"}));
}

// A small file system of its own, mounted on a temporary directory; only
// root may mount one.
struct SmallFileSystem {
  TempDir dir;
  bool mounted = false;
  explicit SmallFileSystem(const char* options) {
    mounted = ::mount("quillmar-test", dir.path().c_str(), "tmpfs", 0, options) == 0;
  }
  ~SmallFileSystem() {
    if (mounted) ::umount2(dir.path().c_str(), MNT_DETACH);
  }
  // Writes a file that takes all the space left.
  void fill() const {
    int f = ::open(dir.at("filler").c_str(), O_WRONLY | O_CREAT, 0600);
    std::string block(4096, 'f');
    while (::write(f, block.data(), block.size()) > 0) {
    }
    ::close(f);
  }
};

TEST(PosixBulletinFullDisk, AFullDiskFailsBeforeTheOldBulletinChanges) {
  SmallFileSystem fs("size=64k,nr_inodes=32");
  if (!fs.mounted) GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
  const TempDir& dir = fs.dir;
  const std::string old = textOf('a', 300), text = textOf('A', 3 * 4096 + 40);
  dir.write("linked.bbs", old);
  ASSERT_EQ(link(dir.at("linked.bbs").c_str(), dir.at("other.bbs").c_str()), 0);
  dir.write("single.bbs", old);
  fs.fill();
  const std::vector<std::string> names = entriesOf(dir.path());
  // Rewritten in place, with the space reserved or, where the file system
  // reserves none, grown at its end first; and replaced.
  struct Case { const char* name; CallFaults plan; } cases[] = {
      {"linked.bbs", {}},
      {"linked.bbs", {HostCall::kFallocate, 1, EOPNOTSUPP}},
      {"single.bbs", {}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.plan.failAt ? " without reserving" : ""));
    EXPECT_EQ(writeBulletin(dir.at(c.name), text, failingCalls(&c.plan)), 101);
    EXPECT_EQ(readFile(dir.at("linked.bbs")), old);
    EXPECT_EQ(readFile(dir.at("other.bbs")), old);
    EXPECT_EQ(readFile(dir.at("single.bbs")), old);
    EXPECT_EQ(entriesOf(dir.path()), names);
  }
  ASSERT_EQ(::unlink(dir.at("filler").c_str()), 0);
  for (Case& c : cases) {
    c.plan.calls[int(HostCall::kFallocate)] = 0;
    EXPECT_EQ(writeBulletin(dir.at(c.name), text, failingCalls(&c.plan)), 0);
    EXPECT_EQ(readFile(dir.at(c.name)), text);
  }
  EXPECT_EQ(readFile(dir.at("other.bbs")), text);
}

}  // namespace
}  // namespace quillmar
