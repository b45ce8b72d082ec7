// What main starts, without running it: the version option's reading of the arguments,
// and the window and services that the program hands to the shell.
#include "app/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::app {
namespace {

TEST(Program, VersionOptionIsExactlyDashVOrDashDashVersionAfterTheProgramName) {
  const struct {
    std::vector<const char*> arguments;
    bool version;
  } cases[] = {
      {{"corvane"}, false},
      {{"corvane", "--version"}, true},
      {{"corvane", "-v"}, true},
      {{"corvane", "--foo", "bar", "-v"}, true},
      {{"corvane", "-version"}, false},
      {{"corvane", "--v"}, false},
      {{"corvane", "-V"}, false},
      {{"corvane", "--version=1"}, false},
      {{"corvane", " -v"}, false},
      {{"-v"}, false},  // the program's own name is no option
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hasVersionOption(c.arguments), c.version) << c.arguments.back();
  }
}

TEST(Program, StemsAreTheArgumentsThatAreNoOptions) {
  const struct {
    std::vector<const char*> arguments;
    std::vector<std::string> stems;
  } cases[] = {
      {{"corvane"}, {}},
      {{"corvane", "/music/drums.wav", "bass.wav"}, {"/music/drums.wav", "bass.wav"}},
      {{"corvane", "-version", "a.wav", "--v"}, {"a.wav"}},
      {{"corvane", "", "b.wav"}, {"b.wav"}},
      {{"corvane", "with space.wav"}, {"with space.wav"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stemArguments(c.arguments), c.stems) << c.arguments.size();
  }
}

// The window's own settings are checked on the real window (tests/e2e/window_test.py).
TEST(Program, TheServicesAreTheMixerAndTheUpdater) {
  const Program program = buildProgram();
  ASSERT_TRUE(program.mixer && program.updates && program.application);
  EXPECT_EQ(program.mixer->name(), "main.MixerService");
  EXPECT_EQ(program.updates->name(), "mendrel.UpdateService");
}

}  // namespace
}  // namespace corvane::app
