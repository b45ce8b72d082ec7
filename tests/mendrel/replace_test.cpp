// Putting the new executable in place: the order of the file operations, and what is
// left when a step fails. Failures the real system can be made to show (a folder in the
// way) are made real; the renames that root cannot be kept from doing go through a
// file-operation seam.
#include "mendrel/replace.h"

#include <sys/stat.h>

#include "fixtures/updater_fixture.h"
#include "mendrel/executable_path.h"

namespace mendrel {
namespace {

using corvane::support::Status;
using testing::readFile;

// The real file system, with a log of the calls and chosen renames made to fail.
class ScriptedFiles final : public FileOps {
 public:
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, std::string>> failingRenames;  // (from, to)

  Status writeFile(const std::string& path, std::span<const std::uint8_t> bytes,
                   mode_t mode) override {
    calls.push_back("write " + path);
    return FileOps::writeFile(path, bytes, mode);
  }
  Status rename(const std::string& from, const std::string& to) override {
    calls.push_back("rename " + from + " " + to);
    for (const auto& failing : failingRenames) {
      if (failing.first == from && failing.second == to) {
        return corvane::support::fail("rename " + from + " " + to + ": injected \"failure\"");
      }
    }
    return FileOps::rename(from, to);
  }
  Status remove(const std::string& path) override {
    calls.push_back("remove " + path);
    return FileOps::remove(path);
  }
  Status syncFolder(const std::string& path) override {
    calls.push_back("sync " + path);
    return FileOps::syncFolder(path);
  }
};

class ReplaceTest : public testing::UpdaterFixture {
 protected:
  std::string newFile() const { return dir.file(".corvane.new"); }
  std::string oldFile() const { return dir.file(".corvane.old"); }
  MemoryStream newContent() { return MemoryStream(Bytes(two.begin(), two.end())); }
};

TEST_F(ReplaceTest, NamesBesideTheExecutable) {
  EXPECT_EQ(newFilePath("/opt/corvane/corvane"), "/opt/corvane/.corvane.new");
  EXPECT_EQ(oldFilePath("/opt/corvane/corvane"), "/opt/corvane/.corvane.old");
}

TEST_F(ReplaceTest, StaleOldFileIsRemovedFirstAndNothingIsLeft) {
  testing::writeFile(oldFile(), "left over from an earlier run");
  ScriptedFiles files;
  MemoryStream content = newContent();
  const ReplaceOutcome outcome = fromStream(content, executable(), files);
  ASSERT_FALSE(outcome.error.has_value()) << outcome.error->message();
  EXPECT_FALSE(outcome.recoveryError.has_value());
  EXPECT_EQ(files.calls, (std::vector<std::string>{
                             "write " + newFile(),
                             "remove " + oldFile(),
                             "rename " + executable() + " " + oldFile(),
                             "rename " + newFile() + " " + executable(),
                             "remove " + oldFile(),
                             "sync " + dir.path(),
                         }));
  EXPECT_TRUE(readFile(executable()) == two);
  EXPECT_FALSE(testing::fileExists(oldFile()));
  EXPECT_FALSE(testing::fileExists(newFile()));
  struct stat info {};
  ASSERT_EQ(::stat(executable().c_str(), &info), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0755 & ~mask);
}

TEST_F(ReplaceTest, NewFileThatCannotBeCreatedLeavesTheExecutableAlone) {
  ASSERT_EQ(::mkdir(newFile().c_str(), 0755), 0);  // a folder where the new file goes
  MemoryStream content = newContent();
  const ReplaceOutcome outcome = fromStream(content, executable());
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->message(), "open " + newFile() + ": file exists");
  EXPECT_TRUE(readFile(executable()) == one);
}

TEST_F(ReplaceTest, LeftoverNewFileOrLinkIsReplacedNotWrittenThrough) {
  // A link in the new file's place must not lead the write to another file, and a stale
  // file there (even one nobody may write) is replaced by a fresh one.
  const std::string victim = dir.file("victim");
  testing::writeFile(victim, "must stay as it is");
  for (const bool link : {true, false}) {
    testing::writeFile(executable(), one, 0755);
    ::unlink(newFile().c_str());
    if (link) {
      ASSERT_EQ(::symlink(victim.c_str(), newFile().c_str()), 0);
    } else {
      testing::writeFile(newFile(), "stale and longer than nothing", 0444);
    }
    MemoryStream content = newContent();
    const ReplaceOutcome outcome = fromStream(content, executable());
    ASSERT_FALSE(outcome.error.has_value()) << outcome.error->message();
    EXPECT_TRUE(readFile(executable()) == two);
    EXPECT_EQ(readFile(victim), "must stay as it is");
    EXPECT_FALSE(testing::fileExists(newFile()));
  }
}

TEST_F(ReplaceTest, ExecutableThatCannotBeMovedAsideStaysInPlace) {
  // A non-empty folder under the old file's name can be neither removed nor replaced.
  ASSERT_EQ(::mkdir(oldFile().c_str(), 0755), 0);
  testing::writeFile(oldFile() + "/keep", "x");
  MemoryStream content = newContent();
  const ReplaceOutcome outcome = fromStream(content, executable());
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_TRUE(outcome.error->message().starts_with("rename " + executable() + " " + oldFile()))
      << outcome.error->message();
  EXPECT_FALSE(outcome.recoveryError.has_value());
  EXPECT_TRUE(readFile(executable()) == one);
  EXPECT_TRUE(readFile(newFile()) == two);  // the new file stays
}

TEST_F(ReplaceTest, NewFileThatCannotTakeItsPlaceIsUndone) {
  ScriptedFiles files;
  files.failingRenames = {{newFile(), executable()}};
  MemoryStream content = newContent();
  const ReplaceOutcome outcome = fromStream(content, executable(), files);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->message(),
            "rename " + newFile() + " " + executable() + ": injected \"failure\"");
  EXPECT_FALSE(outcome.recoveryError.has_value());
  EXPECT_TRUE(readFile(executable()) == one);  // back under its own name
  EXPECT_FALSE(testing::fileExists(oldFile()));
  EXPECT_EQ(files.calls[files.calls.size() - 2], "rename " + oldFile() + " " + executable());
  EXPECT_EQ(files.calls.back(), "sync " + dir.path());
}

TEST_F(ReplaceTest, BothRenamesFailingReportBothTextsQuoted) {
  testing::publish(server, "/stable/", "corvane", "2.0.0", two);
  auto files = std::make_shared<ScriptedFiles>();
  files->failingRenames = {{newFile(), executable()}, {oldFile(), executable()}};
  Updater updater = makeUpdater();
  updater.Files = files;
  bool succeeded = false;
  updater.OnSuccessfulUpdate = [&] { succeeded = true; };
  auto updated = updater.Update();
  ASSERT_FALSE(updated.has_value());
  const std::string first =
      "rename " + newFile() + " " + executable() + ": injected \\\"failure\\\"";
  const std::string second =
      "rename " + oldFile() + " " + executable() + ": injected \\\"failure\\\"";
  EXPECT_EQ(updated.error().message(),
            "update and recovery errors: \"" + first + "\" \"" + second + "\"");
  EXPECT_FALSE(succeeded);
  // The executable is left under the old file's name.
  EXPECT_FALSE(testing::fileExists(executable()));
  EXPECT_TRUE(readFile(oldFile()) == one);
}

TEST_F(ReplaceTest, CanUpdateProvesTheFolderWritable) {
  ASSERT_TRUE(canUpdate().has_value());
  EXPECT_FALSE(testing::fileExists(newFile()));
  ASSERT_EQ(::mkdir(newFile().c_str(), 0755), 0);
  auto blocked = canUpdate();
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message(), "open " + newFile() + ": file exists");
}

}  // namespace
}  // namespace mendrel
