// The check-time file and the scheduled-check operations built on it.
#include "mendrel/check_time.h"

#include <sys/stat.h>

#include <cstdlib>

#include "fixtures/updater_fixture.h"

namespace mendrel {
namespace {

using namespace std::chrono;

// Sets the local zone for one test and puts the previous one back.
class LocalZone {
 public:
  // Saves any current TZ, then calls tzset so local-time conversions use the new zone at once.
  explicit LocalZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // Restores the saved TZ, or unsets it if there was none, and calls tzset again for the tests
  // that follow.
  ~LocalZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// POSIX TZ counts hours west of UTC, so XYZ-2 is two hours ahead: 12:03:07 becomes 14:03:07+02:00,
// and ABC+3:30 gives 08:33:07-03:30. The 900 ms are dropped rather than rounded to :08, and UTC is
// written as Z.
TEST(CheckTime, FormatsWithTheLocalOffset) {
  const TimePoint t =
      sys_days{year{2026} / 5 / 10} + hours{12} + minutes{3} + seconds{7} + milliseconds{900};
  {
    LocalZone zone("UTC0");
    EXPECT_EQ(formatRFC3339Local(t), "2026-05-10T12:03:07Z");
  }
  {
    LocalZone zone("XYZ-2");  // two hours east of UTC
    EXPECT_EQ(formatRFC3339Local(t), "2026-05-10T14:03:07+02:00");
  }
  {
    LocalZone zone("ABC+3:30");
    EXPECT_EQ(formatRFC3339Local(t), "2026-05-10T08:33:07-03:30");
  }
}

TEST(CheckTime, Parses) {
  // The three offset forms name one instant: 14:03:07+02:00 less two hours is this base. 29
  // February is checked against the year, and a trailing newline is refused.
  const TimePoint base = sys_days{year{2026} / 5 / 10} + hours{12} + minutes{3} + seconds{7};
  const struct {
    const char* text;
    std::optional<TimePoint> expected;
  } cases[] = {
      {"2026-05-10T12:03:07Z", base},
      {"2026-05-10T14:03:07+02:00", base},
      {"2026-05-10T08:33:07-03:30", base},
      {"2026-05-10T12:03:07.25Z", base + milliseconds{250}},
      {"2024-02-29T00:00:00Z", sys_days{year{2024} / 2 / 29}},
      {"2026-02-29T00:00:00Z", std::nullopt},
      {"2026-05-10 12:03:07Z", std::nullopt},
      {"2026-05-10T12:03:07", std::nullopt},
      {"2026-05-10T12:03:07Z\n", std::nullopt},
      {"2026-13-10T12:03:07Z", std::nullopt},
      {"2026-05-10T12:03:07+0200", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRFC3339(c.text), c.expected) << c.text;
}

// The state folder does not exist at first; tests that need it make it themselves.
class ScheduleTest : public testing::UpdaterFixture {
 protected:
  std::string stateDir() const { return dir.file(".mendrel-selfupdate"); }
  std::string checkTimeFile() const { return stateDir() + "/cktime"; }
};

TEST_F(ScheduleTest, WriteAndReadTime) {
  ASSERT_EQ(::mkdir(stateDir().c_str(), 0755), 0);
  // Rounded down to whole seconds because the stored text holds none, so the read-back can equal t
  // exactly.
  const TimePoint t = time_point_cast<seconds>(system_clock::now()) + hours{5};
  ASSERT_TRUE(writeTime(checkTimeFile(), t));
  const std::string content = testing::readFile(checkTimeFile());
  EXPECT_EQ(content, formatRFC3339Local(t));
  EXPECT_EQ(content.find('\n'), std::string::npos);
  EXPECT_EQ(readTime(checkTimeFile()), t);
  struct stat info {};
  ASSERT_EQ(::stat(checkTimeFile().c_str(), &info), 0);
  // umask can only be read by setting it, so it is set to 0 and put straight back.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0644 & ~mask);
  EXPECT_FALSE(writeTime(dir.file("missing-folder/cktime"), t));
}

// A missing file reads as kZeroTime and is due; unreadable text reads as more than 999 hours away,
// so checks wait until ForceCheck is set or ClearUpdateState removes the file.
TEST_F(ScheduleTest, MissingFileIsDueAndGarbageIsFarAway) {
  Updater updater = makeUpdater();
  EXPECT_EQ(updater.NextUpdate(), kZeroTime);
  EXPECT_TRUE(updater.WantUpdate());

  ASSERT_EQ(::mkdir(stateDir().c_str(), 0755), 0);
  testing::writeFile(checkTimeFile(), "not a time");
  EXPECT_GT(updater.NextUpdate(), system_clock::now() + hours{999});
  EXPECT_FALSE(updater.WantUpdate());
  updater.ForceCheck = true;
  EXPECT_TRUE(updater.WantUpdate());

  updater.ClearUpdateState();
  EXPECT_FALSE(testing::fileExists(checkTimeFile()));
  updater.ClearUpdateState();  // nothing to remove: no complaint
}

TEST_F(ScheduleTest, DevVersionNeverWantsAnUpdate) {
  Updater updater = makeUpdater("dev");
  updater.ForceCheck = true;
  EXPECT_FALSE(updater.WantUpdate());
}

// CheckTime counts hours: 24 puts the next check between before + 24 h and after + 24 h, with
// before rounded down to seconds like the stored time.
TEST_F(ScheduleTest, SetUpdateTimeWithoutRandomnessIsExactlyCheckTimeAhead) {
  ASSERT_EQ(::mkdir(stateDir().c_str(), 0755), 0);
  Updater updater = makeUpdater();
  updater.CheckTime = 24;
  const auto before = time_point_cast<seconds>(system_clock::now());
  ASSERT_TRUE(updater.SetUpdateTime());
  const auto after = system_clock::now();
  const TimePoint next = updater.NextUpdate();
  EXPECT_GE(next, before + hours{24});
  EXPECT_LE(next, after + hours{24});
  EXPECT_FALSE(updater.WantUpdate());

  // RandomizeTime = 3 adds up to three more hours, so each of twenty tries must land within 24 h
  // to 27 h, give or take two seconds of rounding and clock movement.
  updater.RandomizeTime = 3;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(updater.SetUpdateTime());
    const auto offset = updater.NextUpdate() - time_point_cast<seconds>(system_clock::now());
    EXPECT_GE(offset, hours{24} - seconds{2});
    EXPECT_LE(offset, hours{27} + seconds{2});
  }
}

// Dir is relative and nested: the run replaces the executable with version 2.0.0 and writes its
// next check, more than nine of the ten hours away, under the fixture folder.
TEST_F(ScheduleTest, BackgroundRunUpdatesWhenDueAndSchedulesTheNextCheck) {
  testing::publish(server, "/stable/", "corvane", "2.0.0", two);
  Updater updater = makeUpdater();
  updater.Dir = "state/nested/";
  updater.CheckTime = 10;
  auto ran = updater.BackgroundRun();
  ASSERT_TRUE(ran.has_value()) << ran.error().message();
  EXPECT_TRUE(testing::readFile(executable()) == two);
  EXPECT_GT(readTime(dir.file("state/nested/cktime")), system_clock::now() + hours{9});

  // Not due any more: nothing is fetched.
  const std::size_t requests = server.requests().size();
  ASSERT_TRUE(updater.BackgroundRun().has_value());
  EXPECT_EQ(server.requests().size(), requests);
}

// An existing .corvane.new directory makes the new file's open fail; that failure comes before any
// request and leaves no check time written.
TEST_F(ScheduleTest, BackgroundRunStopsWhenTheFolderIsNotWritable) {
  ASSERT_EQ(::mkdir(dir.file(".corvane.new").c_str(), 0755), 0);
  testing::publish(server, "/stable/", "corvane", "2.0.0", two);
  Updater updater = makeUpdater();
  auto ran = updater.BackgroundRun();
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().message(), "open " + dir.file(".corvane.new") + ": file exists");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(testing::fileExists(checkTimeFile()));
}

}  // namespace
}  // namespace mendrel
