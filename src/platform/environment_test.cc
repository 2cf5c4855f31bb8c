// The environment's two lookups, on the in-memory host's entries.
#include "platform/environment.h"

#include <gtest/gtest.h>

#include "testing/fake_platform.h"

namespace quillmar {
namespace {

TEST(LookupEnvironment, FollowsTheEntryRules) {
  struct Case {
    std::vector<std::string> env;
    std::string name, value;
  } cases[] = {
      {{"DESIRE=C:\\BBS"}, "Desire", "C:\\BBS"},
      {{"desire=C:\\BBS"}, "Desire", ""},             // no case folding in the entry
      {{"DESIREX=C:\\X"}, "Desire", ""},              // the "=" takes part
      {{"DESIREX=x", "DESIRE=y"}, "Desire", "y"},
      {{"DESIRE=a", "DESIRE=b"}, "Desire", "a"},      // first match wins
      {{"DESIRE="}, "Desire", ""},
      {{"DESIRE= C:\\BBS "}, "Desire", " C:\\BBS "},  // kept as it stands
      {{"DESIRE=a=b"}, "Desire", "a=b"},
      {{"DESIRE=" + std::string(300, 'v')}, "Desire", std::string(255, 'v')},
      {{std::string(31, 'A') + "=v"}, std::string(40, 'a'), "v"},  // name cut at 31
      {{"A1_=v"}, "a1_", "v"},
  };
  for (const Case& c : cases) {
    FakePlatform platform;
    platform.env = c.env;
    EXPECT_EQ(lookupEnvironment(platform, c.name), c.value) << c.env[0];
  }
}

TEST(HostVariable, TakesTheWholeValueOfTheExactName) {
  const std::string longPath = "/srv/" + std::string(300, 'd');
  std::vector<std::string> env = {"QUILLMAR_DRIVE_CX=/no", "QUILLMAR_DRIVE_C=" + longPath,
                                  "QUILLMAR_DRIVE_C=/second", "QUILLMAR_TRACE="};
  EXPECT_EQ(hostVariable(env, "QUILLMAR_DRIVE_C"), longPath);
  EXPECT_EQ(hostVariable(env, "QUILLMAR_TRACE"), "");
  EXPECT_EQ(hostVariable(env, "QUILLMAR_DRIVE_D"), "");
#ifdef _WIN32
  // One variable in any case, as Windows keeps them.
  EXPECT_EQ(hostVariable({"quillmar_drive_e=E:\\x"}, "QUILLMAR_DRIVE_E"), "E:\\x");
#else
  EXPECT_EQ(hostVariable({"quillmar_drive_e=/x"}, "QUILLMAR_DRIVE_E"), "");
#endif
}

}  // namespace
}  // namespace quillmar
