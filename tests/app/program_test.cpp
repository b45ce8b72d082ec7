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

TEST(Program, WindowAndServicesAreThoseMainRuns) {
  const Program program = buildProgram();
  ASSERT_TRUE(program.mixer);
  ASSERT_TRUE(program.application);
  EXPECT_EQ(program.mixer->name(), "main.MixerService");
  ASSERT_TRUE(program.updates);
  EXPECT_EQ(program.updates->name(), "mendrel.UpdateService");
  EXPECT_EQ(program.window.title, "Corvane");
  EXPECT_EQ(program.window.width, 1570);
  EXPECT_EQ(program.window.height, 1200);
  EXPECT_EQ(program.window.startPath, "/");
  EXPECT_EQ(program.window.background.red, 18);
  EXPECT_EQ(program.window.background.green, 22);
  EXPECT_EQ(program.window.background.blue, 30);
  EXPECT_EQ(program.window.background.alpha, 255);
}

}  // namespace
}  // namespace corvane::app
