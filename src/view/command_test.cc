// The quillmar-view command, run as a program.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/test_process.h"
#include "view/ansi_file.h"
#include "view/render.h"
#include "testing/file_attributes.h"

namespace quillmar::view {
namespace {

using test::readFile;
using test::RunResult;
using test::runProgram;
using test::writeFile;

// Checks what a caller of quillmar-view can observe: exit code, standard output, standard error
// and the files left behind. The tests put their input into a temporary directory, start the
// binary through run() and compare the bytes with the renderers called in this process, with
// stored files or with literals. The exit codes expected are 0 for success, 1 when a file cannot
// be read or written and 2 for a bad command line. The environment, the working directory and the
// process limits are shared by the tests, so a test that changes one puts it back before its
// checks.
constexpr char kBinary[] = QUILLMAR_VIEW_BINARY;
constexpr char kTestData[] = QUILLMAR_VIEW_TESTDATA;
constexpr char kVersion[] = QUILLMAR_VERSION;
// The byte 0x81 is "ü" in code page 437 and the four after "quillmar" are block shades, so a run
// that skips the conversion to UTF-8 shows up.
constexpr char kBulletin[] =
    "@CLS@@X07 quillmar \xDB\xB2\xB1\xB0\r\n"
    "@X06     #     name@X07\r\n"
    "@X05     1  -  B\x81rger\r\n";

class ViewCommand : public ::testing::Test {
 protected:
  // The date in the .ANS files' SAUCE records: 24 December 2025.
  void SetUp() override { setenv("SOURCE_DATE_EPOCH", "1766534400", 1); }
  void TearDown() override { unsetenv("SOURCE_DATE_EPOCH"); }
  // Puts the binary in front of `args`, which is a copy, and checks only that the program started
  // and ended in time. The exit code is left to the caller, since many tests expect a failure.
  RunResult run(std::vector<std::string> args, std::string_view input = "") {
    args.insert(args.begin(), kBinary);
    RunResult result = runProgram(args, input, dir_.path());
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timedOut);
    return result;
  }
  std::string path(const char* name) const {
    return dir_.at(name);
  }
  TempDir dir_;
};

TEST_F(ViewCommand, WritesTheTerminalRendering) {
  writeFile(path("BLT1.TXT"), kBulletin);
  const RunResult result = run({path("BLT1.TXT")});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, renderAnsi(kBulletin));
  EXPECT_EQ(result.err, "");
  // The comparison above has the renderer on both sides; these literals also pin the converted
  // characters themselves.
  EXPECT_NE(result.out.find("quillmar █▓▒░"), std::string::npos);
  EXPECT_NE(result.out.find("Bürger"), std::string::npos);
}

// What the terminal shows of a file, or of standard input for "-".
TEST_F(ViewCommand, TerminalRenderingOfEachInput) {
  // The empty file gives no output, not even a reset. In the last case "@X0" lacks its second
  // digit, so it is printed as text, between the colour of "@X07" and the closing reset.
  struct Case {
    const char* what;
    std::string content;
    bool fromStandardInput;
    std::string out;
  } cases[] = {
      {"standard input", kBulletin, true, renderAnsi(kBulletin)},
      {"an empty file", "", false, ""},
      {"a code cut at the end is text", "@X07ok@X0", false, "\x1b[37;40mok@X0\x1b[0m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult result;
    if (c.fromStandardInput) {
      result = run({"-"}, c.content);
    } else {
      writeFile(path("input"), c.content);
      result = run({path("input")});
    }
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, c.out);
  }
}

// Without --title the page is titled with the last part of the path, not with the directory.
TEST_F(ViewCommand, WritesTheHtmlPageTitledWithTheFileName) {
  writeFile(path("BLT1.TXT"), kBulletin);
  const RunResult result = run({"--html", path("page.html"), path("BLT1.TXT")});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(readFile(path("page.html")), renderHtmlPage(kBulletin, "BLT1.TXT"));
}

TEST_F(ViewCommand, TitleOptionAndEqualsForms) {
  writeFile(path("BLT1.TXT"), kBulletin);
  // With "=" the option and its value are one argument, so "Top ten" may hold a space; the order
  // of the options is free.
  const RunResult result = run({"--title=Top ten", "--html=" + path("page.html"),
                                path("BLT1.TXT")});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(readFile(path("page.html")), renderHtmlPage(kBulletin, "Top ten"));
  const RunResult spaced =
      run({"--html", path("two.html"), "--title", "Top & co", path("BLT1.TXT")});
  EXPECT_EQ(spaced.exitCode, 0);
  EXPECT_EQ(readFile(path("two.html")), renderHtmlPage(kBulletin, "Top & co"));
}

TEST_F(ViewCommand, HtmlToStandardOutputFromStandardInput) {
  // The first "-" is the value of --html and means standard output; the second is the FILE and
  // means standard input. There is no file name to use, so the title is "Bulletin".
  const RunResult result = run({"--html", "-", "-"}, kBulletin);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, renderHtmlPage(kBulletin, "Bulletin"));
}

// The sample board's bulletin (as quillmar writes it for examples/board) in
// each form, byte for byte.
TEST_F(ViewCommand, SampleBoardInEveryForm) {
  const std::string input = std::string(kTestData) + "/sample_board.bbs";
  // The stored .ans file holds a title, a group and a date, so it matches only with these options
  // and the date that SetUp fixes.
  const RunResult ans = run({"--ans", path("top.ans"), "--title", "Top ten callers",
                             "--group=The Sample Board", input});
  EXPECT_EQ(ans.exitCode, 0) << ans.err;
  EXPECT_EQ(ans.out + ans.err, "");
  EXPECT_EQ(readFile(path("top.ans")), readFile(std::string(kTestData) + "/sample_board.ans"));
  const RunResult text = run({"--text", path("top.txt"), input});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(readFile(path("top.txt")), readFile(std::string(kTestData) + "/sample_board.txt"));
  const RunResult html = run({"--html", path("top.html"), input});
  EXPECT_EQ(html.exitCode, 0) << html.err;
  EXPECT_EQ(readFile(path("top.html")), renderHtmlPage(readFile(input), "sample_board.bbs"));
}

TEST_F(ViewCommand, AnsAndTextToStandardOutput) {
  const RunResult ans = run({"--ans", "-", "-"}, kBulletin);
  EXPECT_EQ(ans.exitCode, 0);
  // The date is midnight UTC of its day: a program that took it in local time west of Greenwich
  // would write "20251223" and fail here.
  EXPECT_EQ(ans.out, renderAnsiFile(kBulletin, {"Bulletin", "", "20251224"}));
  writeFile(path("BLT1.TXT"), kBulletin);
  const RunResult titled = run({"--ans=-", path("BLT1.TXT")});
  EXPECT_EQ(titled.out, renderAnsiFile(kBulletin, {"BLT1.TXT", "", "20251224"}));
  const RunResult text = run({"--text", "-", "-"}, kBulletin);
  EXPECT_EQ(text.exitCode, 0);
  // Clear and colour codes are gone, CR LF has become LF and the characters are UTF-8.
  EXPECT_EQ(text.out, " quillmar █▓▒░\n     #     name\n     1  -  Bürger\n");
}

TEST_F(ViewCommand, TextOfAFileWithoutALineEnd) {
  // The input ends inside a code and without a line end: the text keeps "@X0" and gets no "\n"
  // added.
  writeFile(path("cut"), "@X07ok\r\n@X1Flast@X0");
  const RunResult result = run({"--text", path("cut.txt"), path("cut")});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(readFile(path("cut.txt")), "ok\nlast@X0");
}

// Whatever the form, a file that cannot be written whole (here: larger than
// the process may write; the message to standard error still fits) leaves
// the previous one, and no temporary file.
TEST_F(ViewCommand, FailedWriteKeepsThePreviousFile) {
  std::string bulletin = kBulletin;
  // A row has 23 bytes here and 19 as text, with "ü" as two bytes and LF alone. A hundred rows
  // make 1900 bytes even in the plainest form, well over the limit of 1000.
  for (int i = 0; i < 100; ++i) bulletin += "@X05     1  -  B\x81rger\r\n";
  writeFile(path("BLT1.TXT"), bulletin);
  for (const char* form : {"--html", "--ans", "--text"}) {
    SCOPED_TRACE(form);
    writeFile(path("out"), "previous");
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    struct rlimit small = limit;
    // Only the soft limit is lowered; an unprivileged process can raise that again up to the hard
    // limit, but could not restore a lowered hard limit.
    small.rlim_cur = 1000;
    // The limit and the ignored signal pass on to the program.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // By default SIGXFSZ kills the process that writes past the limit. With the signal ignored the
    // write fails with EFBIG instead, which is the "File too large" expected below.
    const sighandler_t old = signal(SIGXFSZ, SIG_IGN);
    const RunResult result = run({form, path("out"), path("BLT1.TXT")});
    // Both are put back before the checks, because this process is under the limit too: its own
    // output and the next round's files could be cut.
    signal(SIGXFSZ, old);
    setrlimit(RLIMIT_FSIZE, &limit);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "quillmar-view: cannot write '" + path("out") + "': File too large\n");
    EXPECT_EQ(readFile(path("out")), "previous");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order. The names are compared as a complete list, so any
    // leftover file fails the test, whatever its name.
    std::sort(names.begin(), names.end());
    // Beside the input and the output only the harness's stream files.
    EXPECT_EQ(names, (std::vector<std::string>{"BLT1.TXT", "out", "run.stderr", "run.stdin",
                                               "run.stdout"}));
  }
}

TEST_F(ViewCommand, ReplacedPageKeepsItsAclAndAttributes) {
  writeFile(path("BLT1.TXT"), kBulletin);
  writeFile(path("out"), "previous");
  // Not every file system takes ACLs and user attributes; the reason given for the refusal becomes
  // the skip message.
  const std::string refused = attributesRefusedAt(path("out"));
  if (!refused.empty()) GTEST_SKIP() << refused;
  ASSERT_EQ(setAttribute(path("out"), kAccessAcl, aclGrantingUser(1234)), 0);
  ASSERT_EQ(setAttribute(path("out"), "user.origin", "the web server's"), 0);
  // Taken once, before the loop: each form replaces the file that the form before it left, and the
  // attributes must come through all three replacements unchanged.
  const auto before = attributesOf(path("out"));
  for (const char* form : {"--html", "--ans", "--text"}) {
    SCOPED_TRACE(form);
    const RunResult result = run({form, path("out"), path("BLT1.TXT")});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(readFile(path("out")), "previous");
    EXPECT_EQ(attributesOf(path("out")), before);
  }
}

TEST_F(ViewCommand, Version) {
  const RunResult result = run({"--version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, std::string("quillmar-view ") + kVersion + "\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(ViewCommand, DoubleDashEndsTheOptions) {
  writeFile(path("-odd"), "x");
  // The name has to reach the program as "-odd"; an absolute path would begin with "/" and not
  // look like an option. So the test moves into the directory and goes back before the checks, as
  // the working directory belongs to the whole process.
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(dir_.path());
  const RunResult result = run({"--", "-odd"});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(result.exitCode, 0);
  // Text before any colour code comes out bare, with no escape sequence around it.
  EXPECT_EQ(result.out, "x");
}

TEST_F(ViewCommand, Help) {
  const RunResult result = run({"--help"});
  EXPECT_EQ(result.exitCode, 0);
  // Only the first line is pinned, so the rest of the help can change freely.
  EXPECT_TRUE(result.out.starts_with("usage: quillmar-view FILE\n"));
}

// A file that cannot be read, or a page that cannot be made: exit code 1,
// the reason on standard error, nothing on standard output and no page.
TEST_F(ViewCommand, FilesThatCannotBeReadOrWritten) {
  writeFile(path("BLT1.TXT"), kBulletin);
  const std::string dir = dir_.path();
  // Opening a directory for reading succeeds on Linux and the read then fails, hence "cannot read"
  // there and "cannot open" for the missing file. The directories "no/such" are not created, so
  // the third case fails on the output side with a readable input.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--html", path("page.html"), path("nonexistent")},
       "cannot open '" + path("nonexistent") + "': No such file or directory"},
      {{dir}, "cannot read '" + dir + "': Is a directory"},
      {{"--html", path("no/such/page.html"), path("BLT1.TXT")},
       "cannot write '" + path("no/such/page.html") + "': No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const RunResult result = run(c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "quillmar-view: " + c.message + "\n");
    EXPECT_FALSE(std::filesystem::exists(path("page.html")));
  }
}

TEST_F(ViewCommand, FileWithoutReadPermission) {
  // Root may read a file whatever its permission bits say, so the expected error would not come.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  writeFile(path("secret"), "x");
  std::filesystem::permissions(path("secret"), std::filesystem::perms::none);
  const RunResult result = run({path("secret")});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "quillmar-view: cannot open '" + path("secret") +
                            "': Permission denied\n");
}

// `message` is the part between the "quillmar-view: " prefix and the closing hint, which the loop
// adds.
struct BadLine {
  std::vector<std::string> args;
  std::string message;
};

// None of the inputs named here is created, so the complaint about the command line has to come
// before any attempt to open a file, which would end with code 1. An option takes the next
// argument as its value: in the last case "out.html" goes to --html and no FILE is left. A value
// that is absent and one that is empty, as in "--html=", have different messages.
TEST_F(ViewCommand, BadCommandLines) {
  const BadLine lines[] = {
      {{}, "no FILE given"},
      {{"--bogus", "f"}, "unknown option '--bogus'"},
      {{"-x", "f"}, "unknown option '-x'"},
      {{"--htmlx", "f"}, "unknown option '--htmlx'"},
      {{"a", "b"}, "more than one FILE given"},
      {{"f", "--html"}, "--html needs a value"},
      {{"--html=", "f"}, "--html needs a file name"},
      {{"--html", "a", "--html", "b", "f"}, "--html given twice"},
      {{"--title", "t", "f"}, "--title needs --html or --ans"},
      {{"--text", "o", "--title", "t", "f"}, "--title needs --html or --ans"},
      {{"--html", "o", "--group", "g", "f"}, "--group needs --ans"},
      {{"--ans", "a", "--text", "b", "f"}, "only one of --html, --ans and --text"},
      {{"--ans", "a", "--ans", "b", "f"}, "--ans given twice"},
      {{"f", "--ans"}, "--ans needs a value"},
      {{"--text=", "f"}, "--text needs a file name"},
      {{"--html", "out.html"}, "no FILE given"},
  };
  for (const BadLine& line : lines) {
    const RunResult result = run(line.args);
    EXPECT_EQ(result.exitCode, 2) << line.message;
    EXPECT_EQ(result.out, "") << line.message;
    EXPECT_EQ(result.err, "quillmar-view: " + line.message +
                              "\nTry 'quillmar-view --help' for more "
                              "information.\n");
  }
}

}  // namespace
}  // namespace quillmar::view
