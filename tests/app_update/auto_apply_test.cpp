// The auto-apply decision on real folders: one this process may write, reached directly
// or through a link, and one it truly cannot (a child without root's privileges).
#include "app/update/auto_apply.h"

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "fixtures/log_capture.h"
#include "fixtures/release_tools.h"
#include "mendrel/executable_path.h"
#include "support/log.h"

namespace corvane::app {
namespace {

using mendrel::testing::TempDir;
using mendrel::testing::writeFile;

// Collects a folder's entry names, leaving out "." and "..", so a test can check that the probe
// left no file behind; a folder that cannot be opened gives an empty set.
std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(dir);
  }
  return names;
}

using mendrel::testing::LogCapture;

// The check runs twice, once with the executable path naming the real file and once naming a
// symlink to it; both must allow auto-apply, leave each folder holding only "corvane", and log
// nothing.
TEST(CanAutoApplyUpdate, WritableFolderLeavesNoProbeBehind) {
  TempDir t;
  ASSERT_EQ(::mkdir(t.file("real").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(t.file("links").c_str(), 0755), 0);
  writeFile(t.file("real/corvane"), "program", 0755);
  ASSERT_EQ(::symlink(t.file("real/corvane").c_str(), t.file("links/corvane").c_str()), 0);
  LogCapture log;
  for (const std::string& exe : {t.file("real/corvane"), t.file("links/corvane")}) {
    mendrel::setExecutablePathOverride(exe);
    EXPECT_TRUE(canAutoApplyUpdate()) << exe;
    // Clearing the override after each pass keeps later tests from seeing this temporary path.
    mendrel::setExecutablePathOverride(std::nullopt);
  }
  EXPECT_EQ(entries(t.file("real")), std::set<std::string>{"corvane"});
  EXPECT_EQ(entries(t.file("links")), std::set<std::string>{"corvane"});
  EXPECT_TRUE(log.lines().empty());
}

TEST(CanAutoApplyUpdate, FolderThisProcessCannotWrite) {
  // Root writes everywhere, so the probe runs in a child that gives up root for good.
  TempDir t;
  const std::string folder = t.file("installed");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // Opens the temporary root to everyone, so the child can still reach the folder after it has
  // switched to another user.
  ASSERT_EQ(::chmod(t.path().c_str(), 0755), 0);
  writeFile(folder + "/corvane", "program", 0755);
  // A non-root process is kept out by mode 0555; under root the folder stays 0755, because the
  // child's new user does not own it.
  if (::getuid() != 0) ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  // The pipe carries the child's answer and its captured log lines back to the parent.
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(answer[0]);
    // Only a root child switches users: supplementary groups first, then the group, then the user,
    // because once root is dropped the group can no longer be changed; any failure ends the child
    // with status 2.
    if (::getuid() == 0) {
      const gid_t nogroup = 65534;
      if (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0) {
        ::_exit(2);
      }
    }
    std::string said;
    // Each captured line is kept from its 21st character on, which is where the expected text
    // below begins.
    support::setLogCapture([&](const std::string& line) { said += line.substr(20); });
    mendrel::setExecutablePathOverride(folder + "/corvane");
    // The answer goes first, followed by whatever was logged during the call.
    said = (canAutoApplyUpdate() ? "yes\n" : "no\n") + said;
    // A short write ends the child with status 3; _exit skips the atexit handlers and stdio
    // flushing that the child shares with the test process.
    const bool written =
        ::write(answer[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(answer[1]);
  std::string said;
  char buffer[512];
  // Reads until end of file, which comes when the child exits, because the parent has closed its
  // own write end.
  for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  ::close(answer[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not give up its privileges";
  EXPECT_EQ(said, "no\nmendrel: automatic updates disabled: executable location is not writable (" +
                      folder + "): open " + folder +
                      "/.corvane.autoupdate-probe: permission denied\n");
  // The refused probe must not leave its file in the folder.
  EXPECT_EQ(entries(folder), std::set<std::string>{"corvane"});
  ::chmod(folder.c_str(), 0755);
}

}  // namespace
}  // namespace corvane::app
