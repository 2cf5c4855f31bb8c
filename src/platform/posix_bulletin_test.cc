// The bulletin files of the real host, against a temporary directory.
#include "platform/posix_platform.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "platform/bulletin_files.h"
#include "testing/e2e_harness.h"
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
  // Until the close the old file stands, and the text grows in a file of a
  // DOS-valid upper-case name beside it.
  EXPECT_EQ(readFile(dir.at("b/top.bbs")), "the old bulletin, longer than the new one");
  std::vector<std::string> names = entriesOf(dir.at("b"));
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex("QM[0-9A-F]{6}\\.TMP"))) << names[0];
  EXPECT_EQ(names[1], "top.bbs");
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
  EXPECT_EQ(entriesOf(dir.path()).size(), 3u);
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

TEST_F(PosixBulletinTest, ALeftoverTemporaryFileIsLeftAlone) {
  dir.write("QM000000.TMP", "a killed run's");
  for (int i = 0; i < 20; ++i) {
    Handle h;
    ASSERT_EQ(platform.createBulletin(dir.at("top.bbs"), &h), 0);
    ASSERT_EQ(writeText(h, "run " + std::to_string(i)), 0);
    ASSERT_EQ(platform.close(h), 0);
  }
  EXPECT_EQ(readFile(dir.at("top.bbs")), "run 19");
  EXPECT_EQ(readFile(dir.at("QM000000.TMP")), "a killed run's");
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"QM000000.TMP", "top.bbs"}));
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

TEST_F(AttributedBulletinTest, EachFailedAttributeStepRewritesInPlace) {
  // Every call that keeps the attributes fails in turn. A replacement that
  // could not be given them all is no replacement: the old file is
  // rewritten in place and keeps them. The loop ends at the first plan
  // that no call reaches, which replaces the file.
  for (int failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    for (int error : {EIO, EPERM, ENOSPC}) {
      AttributeFaults faults{failAt, error};
      ino_t old = inodeOf(bulletin);
      const std::string text = "run " + std::to_string(failAt);
      int hostError = 0;
      ASSERT_EQ(writeWholeFile(bulletin, text, &hostError, &faults), 0) << hostError;
      bool failed = faults.calls >= failAt;
      EXPECT_EQ(readFile(bulletin), text);
      EXPECT_EQ(inodeOf(bulletin) == old, failed);
      EXPECT_EQ(attributesOf(bulletin), before);
      EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"top.bbs"});
      if (!failed) {
        EXPECT_GT(failAt, 4);  // lists, reads and sets were all reached
        return;
      }
    }
  }
}

}  // namespace
}  // namespace quillmar
