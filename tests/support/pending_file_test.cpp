/*
 * Tests PendingFile, which hands out a separate path to write and puts its contents at the
 * destination only on commit, and readTextFile, which reads a whole file but refuses one over a
 * byte limit. Folder gives each test a fresh temporary directory that is removed with everything
 * in it. The write, read and modeOf helpers inspect files directly, so the checks do not go
 * through the code under test.
 */
#include "support/pending_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/text_file.h"

namespace corvane::support {
namespace {

namespace fs = std::filesystem;

// A folder of its own, removed with what it holds.
struct Folder {
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "corvane-files-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable buffer, which data()
    // of a non-const string provides.
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
  std::string file(const std::string& name) const { return (path / name).string(); }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(path)) {
      found.push_back(entry.path().filename().string());
    }
    // Sorted, so comparisons with an expected list do not depend on directory order.
    std::sort(found.begin(), found.end());
    return found;
  }
  fs::path path;
};

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
mode_t modeOf(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so
  // a regular file set to 0600 compares equal to 0600.
  return info.st_mode & 07777;
}

TEST(PendingFile, ReplacesOnlyOnCommitKeepingTheOldFilesMode) {
  Folder folder;
  const std::string out = folder.file("out.wav");
  write(out, "old");
  // The mode is set before create, so the check below shows the pending file takes the
  // destination's mode from the start.
  ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
  {
    auto pending = PendingFile::create(out);
    ASSERT_TRUE(pending) << pending.error().message();
    EXPECT_NE(pending->path(), out);
    write(pending->path(), "new");
    EXPECT_EQ(read(out), "old") << "nothing changes before the commit";
    EXPECT_EQ(modeOf(pending->path()), 0600u) << "a private file is never readable by others";
    ASSERT_TRUE(pending->commit());
  }
  EXPECT_EQ(read(out), "new");
  EXPECT_EQ(modeOf(out), 0600u);
  // Only out.wav is left, so no temporary file remains after the commit.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out.wav"});

  {
    // Dropped at the end of the scope without a commit.
    auto abandoned = PendingFile::create(out);
    ASSERT_TRUE(abandoned);
    write(abandoned->path(), "half");
  }
  EXPECT_EQ(read(out), "new");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out.wav"}) << "an abandoned file is removed";
}

TEST(PendingFile, NamesThatFillTheLimitAndDestinationsItCannotReplace) {
  Folder folder;
  // A name of 250 bytes is a valid file name; its temporary file's name must be too.
  const std::string longName = folder.file(std::string(246, 'a') + ".wav");
  auto pending = PendingFile::create(longName);
  ASSERT_TRUE(pending) << pending.error().message();
  write(pending->path(), "mix");
  ASSERT_TRUE(pending->commit());
  EXPECT_EQ(read(longName), "mix");

  // A device is written where it is.
  auto device = PendingFile::create("/dev/null");
  ASSERT_TRUE(device);
  // For a device, the pending path is the destination itself and nothing is renamed.
  EXPECT_EQ(device->path(), "/dev/null");
  EXPECT_TRUE(device->commit());

  auto missing = PendingFile::create(folder.file("no/such/out.wav"));
  ASSERT_FALSE(missing);
  // The error names the parent directory, with its trailing slash, because that is where the
  // temporary file could not be created.
  EXPECT_EQ(missing.error().message(),
            "create a file in " + folder.file("no/such/") + ": no such file or directory");

  if (::geteuid() != 0) {  // the superuser may write anything
    const std::string locked = folder.file("locked.wav");
    write(locked, "kept");
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    // Refused when created, before anything is written, so the locked file keeps its contents.
    auto refused = PendingFile::create(locked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "replace " + locked + ": permission denied");
    EXPECT_EQ(read(locked), "kept");
  }
}

TEST(TextFile, ReadsWholeUpToItsLimit) {
  Folder folder;
  const std::string text = folder.file("mix.json");
  write(text, std::string(100, 'x'));
  auto whole = readTextFile(text, 100);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, std::string(100, 'x'));
  struct Case {
    std::string path;
    std::size_t limit;
    std::string message;
  };
  // The cases are: a file one byte over its limit, /dev/zero that never ends and is cut off at 1
  // << 20 = 1048576 bytes, a directory, and a missing file.
  const Case refused[] = {
      {text, 99, "read " + text + ": more than 99 bytes"},
      {"/dev/zero", 1 << 20, "read /dev/zero: more than 1048576 bytes"},
      {folder.path.string(), 100, "read " + folder.path.string() + ": is a directory"},
      {folder.file("none"), 100, "read " + folder.file("none") + ": no such file or directory"},
  };
  for (const Case& c : refused) {
    auto read = readTextFile(c.path, c.limit);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().message(), c.message);
  }
}

}  // namespace
}  // namespace corvane::support
