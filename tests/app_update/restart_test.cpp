// Choosing the file a restart starts, on a temporary tree of real files with real execute
// bits, and the restart itself: its two failure messages, and a successful one in a
// forked child, which must end with status 0 while the started program runs on.
#include "app/update/restart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "fixtures/release_tools.h"
#include "mendrel/executable_path.h"
#include "mendrel/process_start.h"

namespace corvane::app {
namespace {

using mendrel::testing::TempDir;
using mendrel::testing::writeFile;

// Sets PATH, the program's arguments and (optionally) the executable's path for one
// test, and puts back what was there.
class ProcessScene {
 public:
  // Saves PATH only when it is set, then replaces it and sets both overrides; an executable of
  // nullopt clears that override.
  ProcessScene(const std::string& path, std::vector<std::string> arguments,
               std::optional<std::string> executable = std::nullopt) {
    if (const char* old = std::getenv("PATH")) oldPath_ = old;
    ::setenv("PATH", path.c_str(), 1);
    mendrel::setCommandLineOverride(std::move(arguments));
    mendrel::setExecutablePathOverride(std::move(executable));
  }
  // Puts PATH back, or removes it when it was unset before, and clears both overrides so the next
  // test starts from the real process.
  ~ProcessScene() {
    if (oldPath_) {
      ::setenv("PATH", oldPath_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
    mendrel::setCommandLineOverride(std::nullopt);
    mendrel::setExecutablePathOverride(std::nullopt);
  }

 private:
  // Empty when PATH was unset at construction, so the destructor unsets it instead of setting it
  // to an empty value.
  std::optional<std::string> oldPath_;
};

void makeFolder(const std::string& path) {
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
}

// Writes a small shell script; the default mode makes it executable.
void program(const std::string& path, int mode = 0755) {
  writeFile(path, "#!/bin/sh\nexit 0\n", mode);
}

class RestartTargetTest : public ::testing::Test {
 protected:
  // Gives each test an installed copy in opt/corvane and a second copy in bin, which each test
  // puts on PATH.
  void SetUp() override {
    makeFolder(t.file("opt"));
    makeFolder(t.file("opt/corvane"));
    makeFolder(t.file("bin"));
    program(t.file("opt/corvane/corvane"));
    program(t.file("bin/corvane"));
  }
  TempDir t;
};

TEST_F(RestartTargetTest, AfterAnUpdateTheInstalledFileIsStarted) {
  // The running executable's path names the moved-aside old file; the program was started
  // by its full path.
  const std::string exe = t.file("opt/corvane/.corvane.old");
  ProcessScene scene(t.file("bin"), {t.file("opt/corvane/corvane"), "--flag"});
  // Order: the first argument, the name derived from ".corvane.old" (the same file, so it is
  // listed once), the executable path itself, the PATH match, then the two system folders.
  EXPECT_EQ(restartCandidates(exe, "corvane"),
            (std::vector<std::string>{t.file("opt/corvane/corvane"), exe, t.file("bin/corvane"),
                                      "/usr/bin/corvane", "/usr/local/bin/corvane"}));
  // The name is trimmed, and the first candidate that exists and is executable wins.
  EXPECT_EQ(resolveRestartTarget(exe, " corvane "), t.file("opt/corvane/corvane"));
  // A blank executable path gives no target at all.
  EXPECT_EQ(resolveRestartTarget("  ", "corvane"), "");
}

TEST_F(RestartTargetTest, StartedThroughPathTheFirstArgumentIsLookedUpThere) {
  ProcessScene scene(t.file("bin"), {"corvane"});
  const std::string exe = t.file("opt/corvane/.corvane.old");
  // A bare first argument is looked up in PATH, and the match then leads the candidate list.
  EXPECT_EQ(resolveArgs0Path(), t.file("bin/corvane"));
  EXPECT_EQ(restartCandidates(exe, "corvane").front(), t.file("bin/corvane"));
  EXPECT_EQ(resolveRestartTarget(exe, "corvane"), t.file("bin/corvane"));
}

TEST_F(RestartTargetTest, FoldersAndFilesWithoutExecuteBitsAreSkipped) {
  const std::string exe = t.file("opt/corvane/.corvane.old");
  makeFolder(t.file("opt/corvane/folder"));
  program(t.file("opt/corvane/plain"), 0644);
  program(t.file("opt/corvane/others-only"), 0601);
  {
    ProcessScene scene(t.file("bin"), {t.file("opt/corvane/folder")});
    // The first argument is a folder, so it is skipped, and the name derived from the old file
    // comes next.
    EXPECT_EQ(resolveRestartTarget(exe, "corvane"), t.file("opt/corvane/corvane"));
  }
  {
    // The first argument and the old file's own name are plain files now.
    ::chmod(t.file("opt/corvane/corvane").c_str(), 0644);
    ProcessScene scene(t.file("bin"), {t.file("opt/corvane/plain")});
    // The two plain files are passed over, the old file itself does not exist, and so the PATH
    // copy in bin is chosen.
    EXPECT_EQ(resolveRestartTarget(exe, "corvane"), t.file("bin/corvane"));
  }
  {
    // Any one execute bit will do.
    ProcessScene scene(t.file("bin"), {t.file("opt/corvane/others-only")});
    // Mode 0601 carries only the others' execute bit, and it is still accepted ahead of the later
    // candidates.
    EXPECT_EQ(resolveRestartTarget(exe, "corvane"), t.file("opt/corvane/others-only"));
  }
}

TEST_F(RestartTargetTest, WithoutAnyCandidateTheExecutablePathItselfIsTheTarget) {
  ::unlink(t.file("opt/corvane/corvane").c_str());
  ::unlink(t.file("bin/corvane").c_str());
  // A copy in a system folder would be found first, so the test cannot run on such a machine.
  if (::access("/usr/bin/corvane", F_OK) == 0 || ::access("/usr/local/bin/corvane", F_OK) == 0) {
    GTEST_SKIP() << "a corvane is installed on this machine";
  }
  ProcessScene scene(t.file("bin"), {});
  // Even though it does not exist, the trimmed executable path is returned when no candidate
  // qualifies.
  EXPECT_EQ(resolveRestartTarget(" " + t.file("opt/corvane/.corvane.old") + " ", "corvane"),
            t.file("opt/corvane/.corvane.old"));
}

TEST(RestartTarget, NamesOfMovedAsideFiles) {
  // With no arguments and an empty name, only the executable path yields candidates.
  ProcessScene scene("/nonexistent", {});
  const struct {
    const char* exe;
    std::vector<std::string> candidates;
  } cases[] = {
      {"/o/.corvane.old", {"/o/corvane", "/o/.corvane.old"}},
      {"/o/.old", {"/o/old", "/o/.old"}},  // a base name of exactly ".old"
      {"/o/..x.old.old", {"/o/.x.old", "/o/..x.old.old"}},
      {"/o/corvane.old", {"/o/corvane.old"}},  // no leading "."
      {"/o/.corvane", {"/o/.corvane"}},        // no ".old"
      {"/o//sub/../.a.old", {"/o/a", "/o//sub/../.a.old"}},
  };
  for (const auto& c : cases) EXPECT_EQ(restartCandidates(c.exe, ""), c.candidates) << c.exe;
}

TEST(LookPath, FindsExecutablesAsAShellDoes) {
  TempDir t;
  makeFolder(t.file("a"));
  makeFolder(t.file("b"));
  makeFolder(t.file("here"));
  program(t.file("a/tool"), 0644);  // not executable: the search goes on
  program(t.file("b/tool"));
  makeFolder(t.file("a/dirtool"));
  program(t.file("b/dirtool"));
  program(t.file("here/local"));
  program(t.file("b/local"));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(t.file("here").c_str()), 0);
  {
    // The empty entry is the working folder: a match there counts as none.
    ProcessScene scene(t.file("a") + "::" + t.file("b") + "/", {});
    // A non-executable file and a folder in "a" are passed over for "b"; the name is trimmed;
    // "local" is found first in the empty (working-folder) entry and so yields nothing, although
    // "b" holds one too.
    const struct {
      const char* name;
      std::string want;
    } cases[] = {
        {"tool", t.file("b/tool")},
        {"  tool\t", t.file("b/tool")},
        {"dirtool", t.file("b/dirtool")},
        {"local", ""},
        {"missing", ""},
        {"", ""},
        {"   ", ""},
        {"b/tool", ""},  // a name with a slash is not searched for
    };
    for (const auto& c : cases) EXPECT_EQ(lookPath(c.name), c.want) << c.name;
    // A name containing a slash is returned as it stands when it names an executable file, and the
    // trailing "/" of the PATH entry adds no double slash.
    EXPECT_EQ(lookPath(t.file("b/tool")), t.file("b/tool"));
  }
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST(ResolveArgs0Path, FirstArgumentAsAPath) {
  TempDir t;
  program(t.file("tool"));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(t.path().c_str()), 0);
  // Blank arguments give nothing; a bare name goes through PATH, which is the temporary folder
  // here; a relative path is trimmed, made absolute from the working folder and cleaned; an
  // absolute path is only cleaned, whether or not it exists.
  const struct {
    std::vector<std::string> arguments;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{"  "}, ""},
      {{"tool"}, t.file("tool")},  // through PATH
      {{"nothing-of-that-name"}, ""},
      {{" ./sub/../tool "}, t.file("tool")},
      {{"/a//b/./c"}, "/a/b/c"},
  };
  for (const auto& c : cases) {
    ProcessScene scene(t.path(), c.arguments);
    EXPECT_EQ(resolveArgs0Path(), c.want) << (c.arguments.empty() ? "(none)" : c.arguments[0]);
  }
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST(RestartWithUpdatedExecutable, BothFailureForms) {
  TempDir t;
  const std::string exe = t.file(".corvane.old");  // gone, as after an update
  // Executable by its bits, but no program: the start fails.
  writeFile(t.file("corvane"), "not a program", 0755);
  if (::access("/usr/bin/corvane", F_OK) == 0 || ::access("/usr/local/bin/corvane", F_OK) == 0) {
    GTEST_SKIP() << "a corvane is installed on this machine";
  }
  {
    ProcessScene scene(t.path(), {"corvane-by-another-name", "--x"}, exe);
    // The call returns a callable, and only invoking it attempts the restart.
    auto restarted = restartWithUpdatedExecutable(" corvane ")();
    ASSERT_FALSE(restarted.has_value());
    // The PATH copy is found by name but cannot be started, so the executable path is tried as a
    // fallback; the message reports both errors, while the cause keeps only the first.
    EXPECT_EQ(restarted.error().message(),
              "restart failed (target=\"" + t.file("corvane") + "\" executable=\"" + exe +
                  "\" args0=\"corvane-by-another-name\"): exec format error (fallback to "
                  "executable failed: no such file or directory)");
    ASSERT_NE(restarted.error().cause(), nullptr);
    EXPECT_EQ(restarted.error().cause()->message(), "exec format error");
  }
  ::unlink(t.file("corvane").c_str());
  {
    ProcessScene scene(t.path(), {"say \"cheese\""}, exe);
    // With the copy removed, the target is the executable path itself, so there is no fallback
    // clause, and the quotes in the first argument appear backslash-escaped.
    auto restarted = restartWithUpdatedExecutable("corvane")();
    ASSERT_FALSE(restarted.has_value());
    EXPECT_EQ(restarted.error().message(),
              "restart failed (target=\"" + exe + "\" executable=\"" + exe +
                  "\" args0=\"say \\\"cheese\\\"\"): " + "no such file or directory");
  }
}

TEST(RestartWithUpdatedExecutable, StartsTheInstalledFileWithTheSameArgumentsAndEnds) {
  TempDir t;
  const std::string installed = t.file("corvane");
  // The probe program's path comes from the build, through MENDREL_RESTART_PROBE.
  writeFile(installed, mendrel::testing::readFile(MENDREL_RESTART_PROBE), 0755);
  const std::string report = t.file("report");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child sets the probe's environment and working folder; a successful restart ends the child
  // with status 0, while 5 or 3 mean it returned instead.
  if (child == 0) {
    ::setenv("MENDREL_PROBE_OUT", report.c_str(), 1);
    ::setenv("MENDREL_PROBE_MARKER", "restarted", 1);
    if (::chdir(t.path().c_str()) != 0) ::_exit(4);
    mendrel::setCommandLineOverride(std::vector<std::string>{installed, "a b", "--c"});
    mendrel::setExecutablePathOverride(t.file(".corvane.old"));
    auto restarted = restartWithUpdatedExecutable("corvane")();
    ::_exit(restarted ? 5 : 3);  // reached only when nothing was started
  }
  int status = -1;
  // One 20-second deadline bounds both the wait for the child and the wait for the report.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The child is polled without blocking, so a child that hangs cannot stall the test past the
  // deadline; if it is still running then, status stays -1.
  while (::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string reported;
  // The started program runs on after the child exits, so the report is read again until its
  // "ignored=" part appears.
  while (reported.find("ignored=") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (::access(report.c_str(), F_OK) == 0) reported = mendrel::testing::readFile(report);
  }
  // The started program must inherit the working folder and environment, and receive the original
  // arguments with "a b" kept as one.
  EXPECT_NE(reported.find("cwd=" + t.path() + "\nmarker=restarted\narg=" + installed +
                          "\narg=a b\narg=--c\n"),
            std::string::npos)
      << reported;
}

}  // namespace
}  // namespace corvane::app
