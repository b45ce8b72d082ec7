// The mixer service over a real engine with the test output double and a scripted dialog
// standing in for the user: the dialogs it opens, what it answers when the user cancels or
// a file is bad, the "err" line of a failed play, and the export's moment.
#include "app/mixer_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "app/mixer_service_levels.h"
#include "audioengine/mix_export.h"
#include "fixtures/fake_output.h"
#include "fixtures/wav_builder.h"

namespace corvane::app {
namespace {

using audioengine::MixerState;
using audioengine::testing::Bytes;
using audioengine::testing::FakeOutput;
using audioengine::testing::FakeOutputConfig;
using audioengine::testing::FakePace;
using audioengine::testing::TempDir;
using support::Error;
using support::Result;

// Answers each dialog with the next scripted reply and records how it was asked. A reply's
// `whileOpen` runs before the answer, as if the user acted elsewhere meanwhile.
class ScriptedDialogs : public shell::Dialogs {
 public:
  // A save dialog's answer together with what the user does while that dialog is open; an empty
  // `whileOpen` means nothing happens before the answer.
  struct SaveReply {
    Result<std::string> path;
    std::function<void()> whileOpen = {};
  };

  // Replies are used first in, first out, one per open dialog. An empty list stands for a
  // cancelled dialog and an error result for a dialog that failed.
  void answerOpen(Result<std::vector<std::string>> paths) { opens_.push_back(std::move(paths)); }
  // Queued like `answerOpen`; `whileOpen` is kept with its path so it runs only when this
  // particular save dialog is answered.
  void answerSave(Result<std::string> path, std::function<void()> whileOpen = {}) {
    saves_.push_back({std::move(path), std::move(whileOpen)});
  }

  // The options are recorded before the queue is checked, so a test can still inspect a dialog it
  // did not expect. With no reply queued it answers an empty list, which the service handles as a
  // cancel.
  Result<std::vector<std::string>> openFiles(const shell::OpenFileDialogOptions& options) override {
    std::lock_guard lock(mu_);
    openAsked.push_back(options);
    if (opens_.empty()) ADD_FAILURE() << "an open dialog nobody expected";
    if (opens_.empty()) return std::vector<std::string>{};
    auto reply = std::move(opens_.front());
    opens_.pop_front();
    return reply;
  }
  // A `unique_lock` rather than a `lock_guard`, so the mutex can be released before `whileOpen`
  // runs.
  Result<std::string> saveFile(const shell::SaveFileDialogOptions& options) override {
    std::unique_lock lock(mu_);
    saveAsked.push_back(options);
    if (saves_.empty()) ADD_FAILURE() << "a save dialog nobody expected";
    // An empty path is the service's cancelled save, so an unexpected dialog leads to a cancel
    // after the failure has been recorded.
    if (saves_.empty()) return std::string();
    auto reply = std::move(saves_.front());
    saves_.pop_front();
    // `mu_` is not recursive. If `whileOpen` reached `openFiles` or `saveFile` with the lock still
    // held, that call would block forever.
    lock.unlock();
    if (reply.whileOpen) reply.whileOpen();
    return reply.path;
  }

  // Every options struct the service passed, in the order of its dialogs. Tests read these after
  // the service call has returned.
  std::vector<shell::OpenFileDialogOptions> openAsked;
  std::vector<shell::SaveFileDialogOptions> saveAsked;

 private:
  std::mutex mu_;
  // Filled by `answerOpen` and `answerSave`, and emptied from the front as dialogs open.
  std::deque<Result<std::vector<std::string>>> opens_;
  std::deque<SaveReply> saves_;
};

// A stereo 16-bit stem of `frames` frames whose samples differ per `seed`.
std::string writeStem(const TempDir& dir, const std::string& name, int seed,
                      std::int64_t frames = 4800, std::uint32_t rate = 48000) {
  std::vector<std::int64_t> samples;
  // Two samples per frame: left and right are interleaved.
  samples.reserve(2 * frames);
  for (std::int64_t i = 0; i < 2 * frames; ++i) {
    // With seeds of zero or more the remainder is from 0 to 19999, so samples run from -10000 to
    // 9999 and fit 16 bits. For seed 1: i=0 gives 1301-10000 = -8699, and i=1 gives 1309-10000 =
    // -8691.
    samples.push_back(((i * (7 + seed) + seed * 1301) % 20000) - 10000);
  }
  const std::string path = dir.file(name);
  // Stereo 16-bit, so each frame is 4 bytes after the header. The tests size exported files from
  // this as 44 + 4 × frames.
  audioengine::testing::writeBytes(path, audioengine::testing::pcmWav(2, rate, 16, samples));
  return path;
}

// Reads everything written to a pipe's write end so far.
class CapturedFd {
 public:
  // The read end is non-blocking, so `text()` takes what has been written so far instead of
  // waiting for more.
  CapturedFd() {
    // If the pipe fails, both descriptors stay -1 and every later read or close on them fails.
    if (::pipe(fds_) != 0) ADD_FAILURE() << "pipe";
    ::fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  // Both ends are closed here. Whoever was given `writeEnd()` must be gone before this object is
  // destroyed.
  ~CapturedFd() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int writeEnd() const { return fds_[1]; }
  // Reads until `read` returns 0 or, on an empty non-blocking pipe, -1. Each call drains the pipe,
  // so the next call returns only text written after it.
  std::string text() {
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
    return out;
  }

 private:
  // -1 until `pipe` fills them.
  int fds_[2] = {-1, -1};
};

// The order of the members matters. `dialogs`, `playErrors` and `output` are built before
// `service`, which takes the output's factory and the pipe's write end, and they are destroyed
// after it.
class MixerServiceTest : public ::testing::Test {
 protected:
  // The default config uses the double's default pacing. `PacedMixerServiceTest` passes a
  // clock-paced one.
  explicit MixerServiceTest(FakeOutputConfig config = {})
      : output(config), service(output.factory(), playErrors.writeEnd()) {
    // The dialogs are attached before any test calls `start()`. Loads and exports need them; the
    // test without an application shows they fail otherwise.
    service.setApp(&dialogs);
  }
  // Kept apart from the constructor so a test can call the service before startup.
  void start() { ASSERT_TRUE(service.startup(stop.get_token())); }

  // Loads `paths` through the dialog; the state after the load.
  MixerState load(const std::vector<std::string>& paths) {
    // Queues exactly one open reply for the one dialog that `LoadStems` opens.
    dialogs.answerOpen(paths);
    auto state = service.LoadStems();
    EXPECT_TRUE(state) << state.error().message();
    // A failed load has already been recorded by the EXPECT. The empty state lets the test carry
    // on and fail on its own checks.
    return state ? *state : MixerState{};
  }

  TempDir dir;
  ScriptedDialogs dialogs;
  CapturedFd playErrors;
  FakeOutput output;
  std::stop_source stop;
  MixerService service;
};

// Before startup, `GetState` answers an empty state and is not an error. The commands fail with a
// message instead.
TEST_F(MixerServiceTest, BeforeStartupGetStateIsEmptyAndControlsFailCleanly) {
  const MixerState state = service.GetState();
  EXPECT_FALSE(state.Ready);
  EXPECT_TRUE(state.Tracks.empty());
  EXPECT_EQ(state.Frames, 0);

  auto played = service.Play();
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error().message(), "application is not initialised");
  // With no tracks loaded, a gain change is refused as well.
  EXPECT_FALSE(service.SetTrackGain(0, 0.5));
  auto exported = service.ExportMix();
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().message(), "application is not initialised");
  // The export is refused before any save dialog opens.
  EXPECT_TRUE(dialogs.saveAsked.empty());
}

TEST(MixerServiceWithoutApp, LoadAndExportNeedTheApplication) {
  FakeOutput output;
  MixerService service(output.factory());
  // A default `stop_token` never has a stop requested. Startup succeeds even without dialogs; only
  // loads and exports are refused.
  ASSERT_TRUE(service.startup({}));
  for (const auto& message :
       {service.LoadStems().error().message(), service.ExportMix().error().message()}) {
    EXPECT_EQ(message, "application is not initialised");
  }
  // Shut down here because this service is a local object, not a fixture member.
  service.shutdown();
}

TEST_F(MixerServiceTest, LoadDialogAsksForWavStemsAndCancelKeepsTheState) {
  start();
  // The empty list is the user's cancel: the load succeeds and answers the unchanged, still empty
  // state.
  dialogs.answerOpen(std::vector<std::string>{});
  auto cancelled = service.LoadStems();
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_FALSE(cancelled->Ready);
  EXPECT_TRUE(cancelled->Tracks.empty());

  ASSERT_EQ(dialogs.openAsked.size(), 1u);
  const auto& asked = dialogs.openAsked[0];
  EXPECT_EQ(asked.title, "Load WAV stems");
  EXPECT_EQ(asked.message, "Select stems to load into the mixer");
  EXPECT_TRUE(asked.allowMultiple);
  ASSERT_EQ(asked.filters.size(), 1u);
  EXPECT_EQ(asked.filters[0].displayName, "WAV files");
  EXPECT_EQ(asked.filters[0].pattern, "*.wav;*.wave");
  // Nothing has been loaded yet, so there is no stems' folder to suggest.
  EXPECT_EQ(asked.folder, "") << "nothing loaded: the toolkit's own start";

  const MixerState loaded = load({writeStem(dir, "drums.wav", 1), writeStem(dir, "bass.wav", 2)});
  ASSERT_EQ(loaded.Tracks.size(), 2u);
  // Tracks keep the dialog's order and are named after the file without its extension.
  EXPECT_EQ(loaded.Tracks[0].Name, "drums");
  EXPECT_EQ(loaded.Tracks[1].Name, "bass");
  EXPECT_EQ(loaded.SampleRate, 48000);

  // A cancel after a load answers the loaded song, still ready with both tracks.
  dialogs.answerOpen(std::vector<std::string>{});
  auto again = service.LoadStems();
  ASSERT_TRUE(again);
  EXPECT_EQ(dialogs.openAsked.back().folder, dir.path()) << "the next song is near this one";
  EXPECT_TRUE(again->Ready);
  ASSERT_EQ(again->Tracks.size(), 2u);
  EXPECT_EQ(again->Tracks[1].Name, "bass");
}

TEST_F(MixerServiceTest, DialogFailureReachesThePage) {
  start();
  // The dialog's own error is passed to the page unchanged as the load's error.
  dialogs.answerOpen(std::unexpected(Error("open dialog: no window")));
  auto state = service.LoadStems();
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message(), "open dialog: no window");
}

class PacedMixerServiceTest : public MixerServiceTest {
 protected:
  // Clock pacing makes the output double take audio in real time, so playback lasts as long as the
  // song would.
  PacedMixerServiceTest() : MixerServiceTest({.pace = FakePace::Clock, .capture = false}) {}
};

TEST_F(PacedMixerServiceTest, BadFileKeepsThePreviousStemsPlaying) {
  start();
  // 96000 frames at 48 kHz is two seconds, long enough to still be playing while the bad load is
  // tried.
  load({writeStem(dir, "a.wav", 1, 96000), writeStem(dir, "b.wav", 2, 96000)});
  ASSERT_TRUE(service.Play());
  // Waits until the output has taken 4096 bytes, so playback has really begun.
  ASSERT_TRUE(output.waitPlayedAtLeast(4096));

  const std::string text = dir.file("notes.wav");
  // Text with a `.wav` name, so the failure comes from reading the file, not from its name.
  audioengine::testing::writeBytes(text, Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
  // The good stem comes first: the load is refused as a whole, and c.wav does not replace the song
  // either.
  dialogs.answerOpen(std::vector<std::string>{writeStem(dir, "c.wav", 3, 96000), text});
  auto failed = service.LoadStems();
  ASSERT_FALSE(failed);
  // The error names the file that could not be read.
  EXPECT_NE(failed.error().message().find("notes.wav"), std::string::npos)
      << failed.error().message();

  const MixerState after = service.GetState();
  EXPECT_TRUE(after.Playing);
  ASSERT_EQ(after.Tracks.size(), 2u);
  EXPECT_EQ(after.Tracks[0].Name, "a");
  // Still sounding: the output keeps taking audio after the failed load.
  const std::int64_t played = output.playedBytes();
  EXPECT_TRUE(output.waitPlayedAtLeast(played + 8192));
}

TEST_F(MixerServiceTest, FailedPlayWritesOneErrLineAndFailedPauseWritesNothing) {
  start();
  // With nothing loaded, Play fails and writes "err " plus its message and a newline.
  auto played = service.Play();
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error().message(), "load stems before playback");
  EXPECT_EQ(playErrors.text(), "err load stems before playback\n");

  auto paused = service.Pause();
  ASSERT_FALSE(paused);
  // Pause fails with the same message. The check below relies on `text()` having already drained
  // Play's line.
  EXPECT_EQ(paused.error().message(), "load stems before playback");
  EXPECT_EQ(playErrors.text(), "");
}

TEST_F(MixerServiceTest, ControlCallsAnswerWithTheStateAfterTheCommand) {
  start();
  load({writeStem(dir, "a.wav", 1), writeStem(dir, "b.wav", 2)});

  // Every control answers the whole state after its change, not just the field it set.
  auto muted = service.SetTrackMute(1, true);
  ASSERT_TRUE(muted);
  EXPECT_TRUE(muted->Tracks[1].Muted);
  auto gained = service.SetTrackGain(0, 0.25);
  ASSERT_TRUE(gained);
  EXPECT_EQ(gained->Tracks[0].Gain, 0.25);
  auto sought = service.Seek(1200);
  ASSERT_TRUE(sought);
  EXPECT_EQ(sought->Position, 1200);
  // Pointers to the three band setters, which share one signature (track, frequency, gain, q).
  for (auto band :
       {&MixerService::SetLowShelf, &MixerService::SetMidPeak, &MixerService::SetHighShelf}) {
    EXPECT_TRUE((service.*band)(0, 500, 3, 1.0));
    // Two tracks are loaded (ids 0 and 1), so 7 is missing.
    auto missing = (service.*band)(7, 500, 3, 1.0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "track 7 not found");
  }
  // Ids begin at 0, so with two tracks, 2 is already out of range.
  auto unknown = service.SetTrackMute(2, true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "track 2 not found");
  // Only a failed play writes to the pipe; the refusals of these controls write nothing.
  EXPECT_TRUE(playErrors.text().empty());
}

TEST_F(MixerServiceTest, ExportWithNothingLoadedOpensNoDialog) {
  start();
  auto exported = service.ExportMix();
  ASSERT_FALSE(exported);
  // The check for loaded stems comes before the dialog, so the user is never asked for a path.
  EXPECT_EQ(exported.error().message(), "load stems before exporting");
  EXPECT_TRUE(dialogs.saveAsked.empty());
}

TEST_F(MixerServiceTest, CancelledSaveWritesNothing) {
  start();
  load({writeStem(dir, "a.wav", 1)});
  // The empty path is the user's cancel. The export succeeds and answers that empty path.
  dialogs.answerSave(std::string());
  auto exported = service.ExportMix();
  ASSERT_TRUE(exported) << exported.error().message();
  EXPECT_EQ(*exported, "");
  // Only the stem is in the folder.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  // The one entry is a.wav: the cancel created no file at all.
  EXPECT_EQ(entries, 1);

  ASSERT_EQ(dialogs.saveAsked.size(), 1u);
  const auto& asked = dialogs.saveAsked[0];
  EXPECT_EQ(asked.title, "");
  EXPECT_EQ(asked.message, "Choose where to save the rendered mix");
  EXPECT_EQ(asked.buttonText, "Export");
  EXPECT_EQ(asked.suggestedName, "mixdown.wav");
  // Once stems are loaded, the save dialog starts in their folder.
  EXPECT_EQ(asked.folder, dir.path()) << "the dialog opens beside the stems";
  EXPECT_TRUE(asked.canCreateDirectories);
  ASSERT_EQ(asked.filters.size(), 1u);
  EXPECT_EQ(asked.filters[0].displayName, "WAV files");
  // One filter for WAV only, unlike the open dialog, which also accepts `*.wave`.
  EXPECT_EQ(asked.filters[0].pattern, "*.wav");
}

TEST_F(MixerServiceTest, SaveDialogFailureReachesThePage) {
  start();
  load({writeStem(dir, "a.wav", 1)});
  dialogs.answerSave(std::unexpected(Error("save dialog: gone")));
  auto exported = service.ExportMix();
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().message(), "save dialog: gone");
}

TEST_F(MixerServiceTest, ExportWritesTheMixOfThePressAndNotOfChangesWhileTheDialogIsOpen) {
  start();
  load({writeStem(dir, "a.wav", 1), writeStem(dir, "b.wav", 2)});
  // The second track at half gain is what the export at the press must contain.
  ASSERT_TRUE(service.SetTrackGain(1, 0.5));

  // The path is used as chosen: no extension is added.
  const std::string before = dir.file("before");
  dialogs.answerSave(before);
  auto first = service.ExportMix();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, before);

  const std::string during = dir.file("during.wav");
  // The gain changes while the dialog is open. The export still writes the mix as it stood when
  // Export was pressed.
  dialogs.answerSave(during, [this] { ASSERT_TRUE(service.SetTrackGain(1, 0.1)); });
  ASSERT_TRUE(service.ExportMix());

  const std::string after = dir.file("after.wav");
  dialogs.answerSave(after);
  // Made with the 0.1 gain, so it must differ from the first two.
  ASSERT_TRUE(service.ExportMix());

  const Bytes reference = audioengine::testing::readBytes(before);
  // 4800 stereo 16-bit frames: 44 + 4 × 4800 = 19244 bytes.
  ASSERT_EQ(reference.size(), 44u + 4 * 4800);
  EXPECT_EQ(audioengine::testing::readBytes(during), reference);
  EXPECT_NE(audioengine::testing::readBytes(after), reference);
}

TEST_F(PacedMixerServiceTest, ExportRunsWhilePlaybackGoesOn) {
  start();
  // Two seconds of audio, so playback is still going when the export finishes.
  load({writeStem(dir, "a.wav", 1, 96000)});
  ASSERT_TRUE(service.Play());
  const std::string path = dir.file("mix.wav");
  dialogs.answerSave(path);
  auto exported = service.ExportMix();
  ASSERT_TRUE(exported) << exported.error().message();
  // The export returned while the song was still playing; it did not stop playback.
  EXPECT_TRUE(service.GetState().Playing);
  // The whole song is written: 44 + 4 × 96000 = 384044 bytes.
  EXPECT_EQ(std::filesystem::file_size(path), 44u + 4 * 96000);
}

// Keeps the events the service sends, for a test to wait on.
class RecordedEvents : public shell::EventEmitter {
 public:
  // Only "levels" events are kept. Every emit wakes the waiters so they search again.
  void emit(std::string_view name, const shell::Json& payload) override {
    std::lock_guard lock(mu_);
    if (name == kLevelsEvent) levels_.push_back(payload);
    changed_.notify_all();
  }
  // Read under the lock because events arrive from the service's threads.
  std::size_t levelsCount() {
    std::lock_guard lock(mu_);
    return levels_.size();
  }
  // The first "levels" event after the first `after` for which `wanted` holds.
  std::optional<shell::Json> waitLevels(std::size_t after,
                                        const std::function<bool(const shell::Json&)>& wanted) {
    // `unique_lock` because `wait_for` releases and retakes the lock while it waits.
    std::unique_lock lock(mu_);
    std::optional<shell::Json> found;
    // Gives up after ten seconds and returns an empty optional. The predicate is checked at once,
    // so an event already recorded is found without waiting.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      // Every event from `after` onward is checked on each wake, so the first matching one is
      // returned even if later ones came too.
      for (std::size_t k = after; k < levels_.size(); ++k) {
        if (wanted(levels_[k])) {
          found = levels_[k];
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<shell::Json> levels_;
};

// A stereo 16-bit square wave of amplitude `amplitude`: every block of it has the same peak.
std::string writeSteadyStem(const TempDir& dir, const std::string& name, std::int64_t frames,
                            std::int64_t amplitude) {
  std::vector<std::int64_t> samples;
  samples.reserve(2 * frames);
  for (std::int64_t i = 0; i < frames; ++i) {
    // Runs of 24 frames alternate in sign: frames 0–23 are +amplitude, 24–47 are -amplitude, and
    // so on.
    const std::int64_t sample = (i / 24) % 2 == 0 ? amplitude : -amplitude;
    // Both channels carry the same sample.
    samples.insert(samples.end(), {sample, sample});
  }
  const std::string path = dir.file(name);
  audioengine::testing::writeBytes(path, audioengine::testing::pcmWav(2, 48000, 16, samples));
  return path;
}

// The page's state poll, through the method table, every 50 ms while it runs.
class PollingPage {
 public:
  explicit PollingPage(MixerService& service) {
    // `methods()` answers a new vector, so moving the body out of its element leaves nothing else
    // without it.
    for (shell::Method& method : service.methods()) {
      if (method.name == "GetState") getState_ = std::move(method.body);
    }
    // Polls every 50 ms from its own thread until a stop is requested. The failure of any poll is
    // reported as a test failure.
    poller_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        EXPECT_TRUE((*getState_)(shell::Json::array()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  // Requests the stop and joins, so no poll happens after this returns.
  void stop() {
    poller_.request_stop();
    poller_.join();
  }

 private:
  // Declared before `poller_`, so the thread is stopped and joined before the body it calls is
  // destroyed.
  std::optional<shell::MethodBody> getState_;
  std::jthread poller_;
};

// While playing the service sends the levels as the meters would show them, and only when
// they change: a steady tone gives one reading and then nothing until its gain moves it.
TEST_F(PacedMixerServiceTest, SendsTheLevelsWhilePlayingWhenAMeterWouldMove) {
  RecordedEvents events;
  // Set before startup, so every event is recorded from the start.
  service.setEvents(&events);
  start();
  PollingPage page(service);
  // Ten seconds of tone, so it is still sounding through every wait below.
  load({writeSteadyStem(dir, "tone.wav", 10 * 48000, 16384)});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The page is polling and a song is loaded, yet without playback nothing is sent.
  EXPECT_EQ(events.levelsCount(), 0u) << "levels sent before playing";

  ASSERT_TRUE(service.Play());
  // 16384 is half of 16-bit full scale (32768), so at gain 1 the meter should show the level for
  // 0.5.
  const double half = stepPeak(meterStep(0.5));
  // Answers -1 unless exactly one track is reported, and -1 never equals a level that is looked
  // for.
  const auto level = [](const shell::Json& payload) {
    return payload["tracks"].size() == 1 ? payload["tracks"][0]["level"].get<double>() : -1.0;
  };
  const auto heard = events.waitLevels(0, [&](const shell::Json& p) { return level(p) == half; });
  ASSERT_TRUE(heard) << "no reading of the tone";
  EXPECT_EQ((*heard)["tracks"][0]["id"], 0);
  EXPECT_EQ((*heard)["tracks"][0]["solo"], false);
  EXPECT_GT((*heard)["master"].get<double>(), 0.0);

  // The tone stays as it is: nothing new to show, nothing sent.
  const std::size_t steady = events.levelsCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(events.levelsCount(), steady) << "levels sent that move no meter";

  ASSERT_TRUE(service.SetTrackGain(0, 0.5));
  // Gain 0.5 on a half-scale tone gives a quarter of full scale.
  const double quarter = stepPeak(meterStep(0.25));
  EXPECT_TRUE(events.waitLevels(steady, [&](const shell::Json& p) { return level(p) == quarter; }))
      << "no reading after the gain moved the meter";

  ASSERT_TRUE(service.Pause());
  // Lets any reading already on its way arrive before the count is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::size_t paused = events.levelsCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(events.levelsCount(), paused) << "levels sent while paused";

  // Playing again, the first reading is sent whatever it holds; a page that stops polling
  // (out of sight) is sent nothing more, though the tone changes.
  const std::size_t resumed = events.levelsCount();
  ASSERT_TRUE(service.Play());
  EXPECT_TRUE(events.waitLevels(resumed, [&](const shell::Json& p) { return level(p) == quarter; }))
      << "no reading after playing again";
  page.stop();
  // Lets the polls stop counting as recent before the count is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const std::size_t unseen = events.levelsCount();
  // Gain 1 would bring the meter back to half scale; a page that still polled would be sent that.
  ASSERT_TRUE(service.SetTrackGain(0, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(events.levelsCount(), unseen) << "levels sent to a page that does not poll";
}

TEST_F(MixerServiceTest, AfterShutdownTheEngineAnswersNoMore) {
  start();
  load({writeStem(dir, "a.wav", 1)});
  service.shutdown();
  // After shutdown, commands fail with their own message, not with the one given before startup.
  auto played = service.Play();
  ASSERT_FALSE(played);
  EXPECT_EQ(played.error().message(), "engine is closed");
  // `GetState` still answers the last known state, with the loaded track.
  EXPECT_EQ(service.GetState().Tracks.size(), 1u);
}

// The bridge's view: the method table and the JSON each method answers with.
TEST_F(MixerServiceTest, MethodsDeclareTheirArgumentsAndAnswerInJSON) {
  using shell::ArgKind;
  // The prefix that the page's call messages put before each method name.
  EXPECT_EQ(service.name(), "main.MixerService");
  // The methods the page calls, each with the kinds of its arguments.
  const std::map<std::string, std::vector<ArgKind>> expected = {
      {"GetState", {}},
      {"LoadStems", {}},
      {"Play", {}},
      {"Pause", {}},
      {"Stop", {}},
      {"Seek", {ArgKind::Integer}},
      {"SetTrackMute", {ArgKind::Integer, ArgKind::Boolean}},
      {"SetTrackGain", {ArgKind::Integer, ArgKind::Number}},
      {"SetLowShelf", {ArgKind::Integer, ArgKind::Number, ArgKind::Number, ArgKind::Number}},
      {"SetMidPeak", {ArgKind::Integer, ArgKind::Number, ArgKind::Number, ArgKind::Number}},
      {"SetHighShelf", {ArgKind::Integer, ArgKind::Number, ArgKind::Number, ArgKind::Number}},
      {"SetTrackSolo", {ArgKind::Integer, ArgKind::Boolean}},
      {"SetTrackPan", {ArgKind::Integer, ArgKind::Number}},
      {"GetLevels", {}},
      {"ResetClip", {}},
      {"ExportMix", {}},
      {"GetLoop", {}},
      {"SetLoopStart", {}},
      {"SetLoopEnd", {}},
      {"SetLoop", {ArgKind::Integer, ArgKind::Integer}},
      {"SetLooping", {ArgKind::Boolean}},
      {"ClearLoop", {}},
      {"ExportLoop", {}},
      {"GetTempo", {}},
      {"SetSpeed", {ArgKind::Any}},
      {"SetKey", {ArgKind::Any}},
      {"GetPractice", {}},
      {"SetSongTempo", {ArgKind::Any}},
      {"SetCountIn", {ArgKind::Boolean, ArgKind::Any, ArgKind::Boolean, ArgKind::Boolean}},
      {"SetTrainer", {ArgKind::Boolean, ArgKind::Any, ArgKind::Any, ArgKind::Any, ArgKind::Any}},
      {"SaveMix", {}},
      {"OpenMix", {}},
      {"GetSections", {}},
      {"AddSection", {}},
      {"RenameSection", {ArgKind::Integer, ArgKind::String}},
      {"RemoveSection", {ArgKind::Integer}},
      {"LoopSection", {ArgKind::Integer}},
  };
  const std::vector<shell::Method> methods = service.methods();
  std::map<std::string, const shell::Method*> byName;
  for (const shell::Method& method : methods) byName[method.name] = &method;
  // Only the expected methods are checked, for both presence and argument kinds; any further
  // methods are allowed.
  for (const auto& [name, kinds] : expected) {
    ASSERT_TRUE(byName.contains(name)) << name;
    std::vector<ArgKind> declared;
    for (const auto& param : byName[name]->params) declared.push_back(param.kind);
    EXPECT_EQ(declared, kinds) << name;
  }

  // A result as the page reads it, whether the method writes its JSON itself or not.
  const auto answer = [&](const std::string& name,
                          const shell::Json& args) -> support::Result<shell::Json> {
    // A method's body answers JSON text, which is parsed here so answers compare as JSON values.
    auto written = byName.at(name)->body(args);
    if (!written) return std::unexpected(std::move(written.error()));
    return shell::Json::parse(*written);
  };

  // Called before `start()`: the JSON state is empty, not an error.
  auto empty = answer("GetState", shell::Json::array());
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["tracks"], shell::Json::array());
  EXPECT_EQ((*empty)["ready"], false);

  start();
  load({writeStem(dir, "a.wav", 1), writeStem(dir, "b.wav", 2)});
  auto sought = answer("Seek", shell::Json::array({2400}));
  ASSERT_TRUE(sought);
  EXPECT_EQ((*sought)["position"], 2400);
  auto muted = answer("SetTrackMute", shell::Json::array({1, true}));
  ASSERT_TRUE(muted);
  EXPECT_EQ((*muted)["tracks"][1]["muted"], true);
  auto gained = answer("SetTrackGain", shell::Json::array({0, 0.75}));
  ASSERT_TRUE(gained);
  EXPECT_EQ((*gained)["tracks"][0]["gain"], 0.75);
  // The error text is the same through the method table as through a direct call.
  auto missing = answer("SetHighShelf", shell::Json::array({9, 8000.0, 2.0, 0.7}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "track 9 not found");

  // Solo and pan answer the levels, with every track's solo and pan; the state's JSON
  // keeps exactly its keys.
  auto soloed = answer("SetTrackSolo", shell::Json::array({1, true}));
  ASSERT_TRUE(soloed);
  // Solo answers the levels shape, not the state shape. The expected levels are 0 because nothing
  // is playing.
  EXPECT_EQ(*soloed, shell::Json::parse(R"({"master": 0, "clip": false, "tracks": [
      {"id": 0, "level": 0, "solo": false, "pan": 0},
      {"id": 1, "level": 0, "solo": true, "pan": 0}]})"));
  auto panned = answer("SetTrackPan", shell::Json::array({0, -0.25}));
  ASSERT_TRUE(panned);
  EXPECT_EQ((*panned)["tracks"][0]["pan"], -0.25);
  // `GetLevels` and `ResetClip` both answer the same levels, including the pan just set.
  EXPECT_EQ(*answer("GetLevels", shell::Json::array()), *panned);
  EXPECT_EQ(*answer("ResetClip", shell::Json::array()), *panned);
  auto noTrack = answer("SetTrackPan", shell::Json::array({5, 0.5}));
  ASSERT_FALSE(noTrack);
  EXPECT_EQ(noTrack.error().message(), "track 5 not found");
  auto state = answer("GetState", shell::Json::array());
  ASSERT_TRUE(state);
  std::vector<std::string> keys, trackKeys;
  // Keys are compared in order, so both the set of keys and their order are checked.
  for (const auto& [key, value] : state->items()) keys.push_back(key);
  for (const auto& [key, value] : (*state)["tracks"][1].items()) trackKeys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ready", "playing", "sampleRate", "frames", "position",
                                            "tracks"}));
  EXPECT_EQ(trackKeys, (std::vector<std::string>{"id", "name", "path", "muted", "gain", "frames",
                                                 "waveform"}));

  const std::string path = dir.file("mix.wav");
  dialogs.answerSave(path);
  auto exported = answer("ExportMix", shell::Json::array());
  ASSERT_TRUE(exported);
  EXPECT_EQ(*exported, shell::Json(path));

  // Speed and key answer both as they stand after the call; a refusal changes nothing.
  const auto tempo = [](double speed, double key) {
    return shell::Json{{"speed", speed}, {"key", key}};
  };
  EXPECT_EQ(*answer("GetTempo", shell::Json::array()), tempo(1, 0));
  EXPECT_EQ(*answer("SetSpeed", shell::Json::array({0.75})), tempo(0.75, 0));
  EXPECT_EQ(*answer("SetKey", shell::Json::array({-2})), tempo(0.75, -2));
  // The key may be a fraction of a semitone.
  EXPECT_EQ(*answer("SetKey", shell::Json::array({0.35})), tempo(0.75, 0.35));
  struct Refusal {
    const char* method;
    shell::Json value;
    const char* message;
  };
  // Each refusal carries only the range in its message. JSON null stands for NaN, and a string is
  // refused with the same message.
  const Refusal refusals[] = {
      {"SetSpeed", 0.2, "speed must be from 0.25 to 2"},
      {"SetSpeed", 2.5, "speed must be from 0.25 to 2"},
      {"SetSpeed", nullptr, "speed must be from 0.25 to 2"},  // NaN, as the page sends it
      {"SetSpeed", "fast", "speed must be from 0.25 to 2"},
      {"SetKey", -12.5, "key must be from -12 to 12 semitones"},
      {"SetKey", 13, "key must be from -12 to 12 semitones"},
      {"SetKey", nullptr, "key must be from -12 to 12 semitones"},
  };
  for (const Refusal& refusal : refusals) {
    auto refused = answer(refusal.method, shell::Json::array({refusal.value}));
    ASSERT_FALSE(refused) << refusal.method << " " << refusal.value;
    EXPECT_EQ(refused.error().message(), refusal.message);
  }
  // None of the refusals changed speed or key.
  EXPECT_EQ(*answer("GetTempo", shell::Json::array()), tempo(0.75, 0.35));
  // A new load keeps them, as a musician practising at 75 % opens the next song.
  load({writeStem(dir, "c.wav", 3)});
  EXPECT_EQ(*answer("GetTempo", shell::Json::array()), tempo(0.75, 0.35));
}

// At another speed or key the exports are stretched: the whole song lasts its frames
// divided by the speed, and the loop its own, each with the stretcher's tail.
TEST_F(MixerServiceTest, ExportsFollowSpeedAndKey) {
  start();
  // 48000 frames per stem: one second at 48 kHz.
  load({writeStem(dir, "a.wav", 1, 48000), writeStem(dir, "b.wav", 2, 48000)});
  ASSERT_TRUE(service.SetSpeed(0.75));
  ASSERT_TRUE(service.SetKey(-2));
  // The loop runs from 9600 to 33600, so it is 24000 frames long before stretching.
  ASSERT_TRUE(service.SetLoop(9600, 33600));
  const std::string song = dir.file("song.wav"), loop = dir.file("loop.wav");
  dialogs.answerSave(song);
  ASSERT_TRUE(service.ExportMix());
  dialogs.answerSave(loop);
  ASSERT_TRUE(service.ExportLoop());
  const audioengine::TempoSettings tempo{0.75, -2};
  // Stretched length times 4 bytes per frame, plus the 44-byte header.
  EXPECT_EQ(std::filesystem::file_size(song),
            44u + 4 * audioengine::renderedLength(48000, tempo, 48000));
  EXPECT_EQ(std::filesystem::file_size(loop),
            44u + 4 * audioengine::renderedLength(24000, tempo, 48000));
}

// The loop's methods answer the loop as JSON, with null for an end not set; Export Loop
// writes the loop's frames of what Export WAV writes.
TEST_F(MixerServiceTest, LoopMethodsAndExportLoop) {
  start();
  // Before any load the loop export gives the same refusal as Export WAV.
  auto refused = service.ExportLoop();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "load stems before exporting");
  load({writeStem(dir, "a.wav", 1, 24000), writeStem(dir, "b.wav", 2, 24000)});
  // The EQ applies to both exports, so the comparison at the end also checks that the loop gets
  // the same processing.
  ASSERT_TRUE(service.SetMidPeak(0, 400, 9, 2));

  std::map<std::string, const shell::Method*> byName;
  const std::vector<shell::Method> methods = service.methods();
  for (const auto& method : methods) byName[method.name] = &method;
  const auto call = [&](const std::string& name, shell::Json args) {
    auto answer = byName.at(name)->body(args);
    EXPECT_TRUE(answer) << name << ": " << answer.error().message();
    return answer ? shell::Json::parse(*answer) : shell::Json();
  };
  EXPECT_EQ(call("GetLoop", shell::Json::array()),
            shell::Json::parse(R"({"start": null, "end": null, "looping": false})"));
  // With stems but no loop, the export is refused before any dialog opens.
  refused = service.ExportLoop();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "set a loop before exporting it");
  EXPECT_TRUE(dialogs.saveAsked.empty());

  ASSERT_TRUE(service.Seek(6000));
  // The loop's start and end are taken from the playhead set by the seek before each call.
  call("SetLoopStart", shell::Json::array());
  ASSERT_TRUE(service.Seek(18000));
  EXPECT_EQ(call("SetLoopEnd", shell::Json::array()),
            shell::Json::parse(R"({"start": 6000, "end": 18000, "looping": false})"));
  EXPECT_EQ(call("SetLooping", shell::Json::array({true}))["looping"], true);
  // 100 frames at 48 kHz is about 2 ms, far short of 0.1 s (4800 frames).
  auto tooShort = byName.at("SetLoop")->body(shell::Json::array({100, 200}));
  ASSERT_FALSE(tooShort);
  EXPECT_EQ(tooShort.error().message(), "loop must be at least 0.1 s long");

  dialogs.answerSave(dir.file("whole.wav"));
  ASSERT_TRUE(service.ExportMix());
  dialogs.answerSave(dir.file("loop.wav"));
  auto exported = service.ExportLoop();
  ASSERT_TRUE(exported) << exported.error().message();
  EXPECT_EQ(*exported, dir.file("loop.wav"));
  const auto& asked = dialogs.saveAsked.back();
  EXPECT_EQ(asked.message, "Choose where to save the rendered loop");
  EXPECT_EQ(asked.suggestedName, "loop.wav");
  EXPECT_EQ(asked.folder, dir.path());
  const Bytes whole = audioengine::testing::readBytes(dir.file("whole.wav"));
  const Bytes loop = audioengine::testing::readBytes(dir.file("loop.wav"));
  // 18000 − 6000 = 12000 frames in the loop.
  ASSERT_EQ(loop.size(), 44u + 4 * 12000);
  // The loop's audio must equal the whole mix's audio from frame 6000, which starts 44 + 4 × 6000
  // = 24044 bytes into the file.
  EXPECT_TRUE(std::equal(loop.begin() + 44, loop.end(), whole.begin() + 44 + 4 * 6000));

  EXPECT_EQ(call("ClearLoop", shell::Json::array()),
            shell::Json::parse(R"({"start": null, "end": null, "looping": false})"));
}

// Sections through the page's methods: added at the frame being heard with the next free
// name, renamed and removed with refusals that change nothing, looped (the loop set to the
// section and looping on), and gone after any load.
TEST_F(MixerServiceTest, SectionsAtTheHeardFrameLoopedAndClearedByEveryLoad) {
  std::map<std::string, const shell::Method*> byName;
  const std::vector<shell::Method> methods = service.methods();
  for (const auto& method : methods) byName[method.name] = &method;
  const auto call = [&](const std::string& name, shell::Json args) -> Result<shell::Json> {
    auto answer = byName.at(name)->body(args);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return shell::Json::parse(*answer);
  };
  const auto sections = [&] { return *call("GetSections", shell::Json::array()); };
  const auto none = shell::Json::parse(R"({"sections": []})");

  start();
  // Called after startup but before any load: the section has nothing to be added to.
  auto early = call("AddSection", shell::Json::array());
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "load stems before adding a section");
  const std::vector<std::string> stems = {writeStem(dir, "a.wav", 1, 24000),
                                          writeStem(dir, "b.wav", 2, 24000)};
  load(stems);

  ASSERT_TRUE(service.Seek(18000));
  ASSERT_TRUE(call("AddSection", shell::Json::array()));
  ASSERT_TRUE(service.Seek(6000));
  // Sections are listed by start frame, while names follow the order they were added: the one at
  // 18000 was added first, so it is "Section 1".
  EXPECT_EQ(*call("AddSection", shell::Json::array()), shell::Json::parse(R"({"sections": [
      {"name": "Section 2", "start": 6000}, {"name": "Section 1", "start": 18000}]})"));
  const shell::Json two = sections();

  struct Refusal {
    const char* method;
    shell::Json args;
    std::string message;
  };
  const Refusal refusals[] = {
      {"AddSection", shell::Json::array(), "a section already starts at frame 6000"},
      {"RenameSection", shell::Json::array({1, ""}), "a section's name cannot be empty"},
      {"RenameSection", shell::Json::array({1, std::string(41, 'x')}),
       "a section's name can be at most 40 characters long"},
      {"RenameSection", shell::Json::array({2, "Solo"}), "section 2 not found"},
      {"RemoveSection", shell::Json::array({2}), "section 2 not found"},
      {"LoopSection", shell::Json::array({-1}), "section -1 not found"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.method + refusal.args.dump());
    auto refused = call(refusal.method, refusal.args);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), refusal.message);
    // Every refusal leaves the sections exactly as they were.
    EXPECT_EQ(sections(), two);
  }
  // None of the section calls so far touched the loop.
  EXPECT_EQ(service.GetLoop(), audioengine::LoopState{});

  // Index 1 is the section at 18000, and the name is stored without the surrounding spaces.
  EXPECT_EQ((*call("RenameSection", shell::Json::array({1, " Chorus "})))["sections"][1],
            shell::Json::parse(R"({"name": "Chorus", "start": 18000})"));
  // A section's loop ends where the next section starts.
  EXPECT_EQ(*call("LoopSection", shell::Json::array({0})),
            shell::Json::parse(R"({"start": 6000, "end": 18000, "looping": true})"));
  // The last section's loop ends at the song's end, frame 24000.
  EXPECT_EQ(*call("LoopSection", shell::Json::array({1})),
            shell::Json::parse(R"({"start": 18000, "end": 24000, "looping": true})"));
  EXPECT_EQ(*call("RemoveSection", shell::Json::array({0})), shell::Json::parse(R"({"sections": [
      {"name": "Chorus", "start": 18000}]})"));

  // Load Stems, even of the same files, and stems dropped or named on the command line.
  load(stems);
  // Loading the same files again still drops every section.
  EXPECT_EQ(sections(), none);
  ASSERT_TRUE(call("AddSection", shell::Json::array()));
  EXPECT_NE(sections(), none);
  service.OpenPaths(stems, true);
  // Loading through `OpenPaths` drops the sections too.
  EXPECT_EQ(sections(), none);
  // A refused load keeps the song and its sections.
  ASSERT_TRUE(call("AddSection", shell::Json::array()));
  const shell::Json kept = sections();
  // The file does not exist, so the load is refused as a whole.
  dialogs.answerOpen(std::vector<std::string>{dir.file("missing.wav")});
  EXPECT_FALSE(service.LoadStems());
  EXPECT_EQ(sections(), kept);
}

// What a mixer service shows of its session: the state's tracks and settings, the loop
// and the export's bytes.
struct SessionView {
  // Each track's path, mute and gain, in the state's order.
  std::vector<std::tuple<std::string, bool, double>> tracks;
  audioengine::LoopState loop;
  audioengine::TempoSettings tempo;
  std::vector<audioengine::Section> sections;
  Bytes exported;
  // Defaulted equality, so one comparison covers tracks, loop, tempo, sections and export bytes.
  bool operator==(const SessionView&) const = default;
};

// Uses up one queued save answer and writes `wav` on each call, so the export's bytes become part
// of the view.
SessionView viewOf(MixerService& service, ScriptedDialogs& dialogs, const std::string& wav) {
  SessionView view;
  for (const auto& track : service.GetState().Tracks) {
    view.tracks.emplace_back(track.Path, track.Muted, track.Gain);
  }
  view.loop = service.GetLoop();
  view.tempo = service.GetTempo();
  view.sections = service.GetSections();
  dialogs.answerSave(wav);
  EXPECT_TRUE(service.ExportMix());
  view.exported = audioengine::testing::readBytes(wav);
  return view;
}

// Saved in one window and opened in a fresh one, a mix plays and exports the same, with
// its loop and the bands the page shows; a refused file or stem leaves the fresh window's
// own session exactly as it was.
TEST_F(MixerServiceTest, SaveMixThenOpenInAFreshServiceAndRefusals) {
  start();
  // The stems sit in their own folder, so the save dialog's folder is checked and the stems can be
  // moved later.
  std::filesystem::create_directories(dir.file("stems"));
  const std::string a = writeStem(dir, "stems/a.wav", 1, 24000);
  const std::string b = writeStem(dir, "stems/b.wav", 2, 24000);
  load({a, b});
  ASSERT_TRUE(service.SetTrackGain(0, 0.8));
  ASSERT_TRUE(service.SetTrackMute(1, true));
  ASSERT_TRUE(service.SetTrackPan(0, 0.5));
  ASSERT_TRUE(service.SetTrackSolo(1, true));
  ASSERT_TRUE(service.SetLowShelf(0, 20, 6, 0.7));
  ASSERT_TRUE(service.SetLoop(2400, 12000));
  ASSERT_TRUE(service.SetLooping(true));
  ASSERT_TRUE(service.SetSpeed(0.8));
  ASSERT_TRUE(service.SetKey(-1));
  // Added at 16000 and then at 4000, so in start order index 0 is "Section 2" at 4000 and index 1
  // is "Section 1" at 16000.
  for (const std::int64_t frame : {16000, 4000}) {
    ASSERT_TRUE(service.Seek(frame));
    ASSERT_TRUE(service.AddSection());
  }
  // Renames the section at 16000.
  ASSERT_TRUE(service.RenameSection(1, "Solo"));
  const std::string mixPath = dir.file("song.corvane-mix.json");
  dialogs.answerSave(mixPath);
  auto saved = service.SaveMix();
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, mixPath);
  const auto& asked = dialogs.saveAsked.back();
  EXPECT_EQ(asked.suggestedName, "mix.corvane-mix.json");
  // Like the export, the mix dialog starts in the stems' folder.
  EXPECT_EQ(asked.folder, dir.file("stems"));
  ASSERT_EQ(asked.filters.size(), 1u);
  EXPECT_EQ(asked.filters[0].displayName, "Corvane mix");
  const SessionView original = viewOf(service, dialogs, dir.file("original.wav"));

  ScriptedDialogs freshDialogs;
  // A second service on the same output factory and error pipe, with its own dialogs and stop
  // source.
  MixerService fresh(output.factory(), playErrors.writeEnd());
  fresh.setApp(&freshDialogs);
  std::stop_source freshStop;
  ASSERT_TRUE(fresh.startup(freshStop.get_token()));
  // Its own session first: a refusal must leave it as it is.
  const std::string c = writeStem(dir, "c.wav", 3, 9600);
  freshDialogs.answerOpen(std::vector<std::string>{c});
  ASSERT_TRUE(fresh.LoadStems());
  // Settings that differ from the saved mix, so a partial open would show up in the view.
  ASSERT_TRUE(fresh.SetTrackGain(0, 1.5));
  ASSERT_TRUE(fresh.SetLoop(100, 9000));
  ASSERT_TRUE(fresh.SetSpeed(1.25));
  ASSERT_TRUE(fresh.AddSection());
  const SessionView before = viewOf(fresh, freshDialogs, dir.file("before.wav"));

  // The saved mix's text, which each refusal below changes.
  const auto text = audioengine::testing::readBytes(mixPath);
  const std::string good(text.begin(), text.end());
  const auto writeMix = [&](const std::string& body) {
    audioengine::testing::writeBytes(mixPath, Bytes(body.begin(), body.end()));
  };
  struct Refusal {
    const char* name;
    std::function<void()> change;
    std::string message;
  };
  // The changes build on each other in order: the changed-stem case rewrites the good mix, and the
  // pipe and missing cases then work on that changed b.wav.
  const Refusal refusals[] = {
      {"malformed JSON", [&] { writeMix(good.substr(0, good.size() / 2)); },
       mixPath + ": not valid JSON: "},
      {"another version",
       [&] {
         // `"version": 2` is 12 characters, so only the number is replaced.
         writeMix(std::string(good).replace(good.find("\"version\": 2"), 12, "\"version\": 9"));
       },
       mixPath + ": mix file format version 9 is not supported"},
      {"two sections at one frame",
       [&] {
         // `"start": 16000` is 14 characters. Moving "Solo" to 4000 puts two sections on one
         // frame.
         writeMix(std::string(good).replace(good.find("\"start\": 16000"), 14, "\"start\": 4000"));
       },
       mixPath + ": \"sections\": two sections start at frame 4000"},
      {"a changed stem",
       [&] {
         writeMix(good);
         // One frame longer, so the stem no longer matches the one the mix was saved with.
         writeStem(dir, "stems/b.wav", 2, 24001);
       },
       "stem " + b + " has changed since the mix was saved"},
      {"a stem that is a pipe",
       [&] {
         std::filesystem::remove(b);
         ASSERT_EQ(::mkfifo(b.c_str(), 0600), 0);
       },
       "stem " + b + " is not a regular file"},
      {"a missing stem", [&] { std::filesystem::remove(b); }, "read " + b},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    refusal.change();
    freshDialogs.answerOpen(std::vector<std::string>{mixPath});
    auto opened = fresh.OpenMix();
    ASSERT_FALSE(opened);
    // Checks only the start of the message, since the JSON and read errors carry further detail
    // after it.
    EXPECT_EQ(opened.error().message().rfind(refusal.message, 0), 0u) << opened.error().message();
    // Each refused open leaves the fresh session exactly as it was, down to the bytes of its
    // export.
    EXPECT_TRUE(viewOf(fresh, freshDialogs, dir.file("after.wav")) == before);
  }

  // The stems and the mix move to another folder together: the mix still finds them.
  writeStem(dir, "stems/b.wav", 2, 24000);
  writeMix(good);
  std::filesystem::rename(dir.file("stems"), dir.file("moved-stems"));
  std::filesystem::create_directories(dir.file("moved"));
  std::filesystem::rename(dir.file("moved-stems"), dir.file("moved/stems"));
  const std::string movedMix = dir.file("moved/song.corvane-mix.json");
  // The stems folder and the mix move together, keeping their relative position.
  std::filesystem::rename(mixPath, movedMix);

  freshDialogs.answerOpen(std::vector<std::string>{});
  auto cancelled = fresh.OpenMix();
  ASSERT_TRUE(cancelled);
  // A cancelled open succeeds with an empty answer and changes nothing.
  EXPECT_FALSE(*cancelled);
  freshDialogs.answerOpen(std::vector<std::string>{movedMix});
  auto opened = fresh.OpenMix();
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_TRUE(*opened);
  EXPECT_EQ((*opened)->state.Tracks.size(), 2u);
  // The stem's path is found through the mix's new folder.
  EXPECT_EQ((*opened)->state.Tracks[1].Path, dir.file("moved/stems/b.wav"));
  ASSERT_TRUE((*opened)->mix.Tracks[0].Settings.Low);
  EXPECT_EQ((*opened)->mix.Tracks[0].Settings.Low->Freq, 20);  // as the page set it, not as clamped
  // Mixes are shown first; one saved under a name without the extension can be chosen too.
  const auto& openFilters = freshDialogs.openAsked.back().filters;
  ASSERT_EQ(openFilters.size(), 2u);
  EXPECT_EQ(openFilters[0].pattern, "*.corvane-mix.json");
  EXPECT_EQ(openFilters[1].pattern, "*");
  SessionView reopened = viewOf(fresh, freshDialogs, dir.file("reopened.wav"));
  EXPECT_EQ(reopened.loop, original.loop);
  // Speed and key come from the mix, replacing the fresh session's 1.25.
  EXPECT_EQ(reopened.tempo, (audioengine::TempoSettings{0.8, -1}));
  // The same stems and settings give byte for byte the export of the window that saved them.
  EXPECT_EQ(reopened.exported, original.exported);
  EXPECT_EQ(reopened.sections,
            (std::vector<audioengine::Section>{{"Section 2", 4000}, {"Solo", 16000}}));

  // Back at 1 and 0 and without sections the mix is saved as version 1, which opens at 1
  // and 0 with no sections.
  ASSERT_TRUE(fresh.SetSpeed(1));
  ASSERT_TRUE(fresh.SetKey(0));
  ASSERT_TRUE(fresh.RemoveSection(0));
  // Index 0 twice, because after the first removal the other section moves to index 0.
  ASSERT_TRUE(fresh.RemoveSection(0));
  const std::string plainMix = dir.file("moved/plain.corvane-mix.json");
  freshDialogs.answerSave(plainMix);
  ASSERT_TRUE(fresh.SaveMix());
  // With speed 1, key 0 and no sections, the mix is saved as version 1.
  EXPECT_EQ(nlohmann::json::parse(audioengine::testing::readBytes(plainMix))["version"], 1);
  // Changed before opening, so the check below shows the version 1 file resets the tempo.
  ASSERT_TRUE(fresh.SetSpeed(0.5));
  freshDialogs.answerOpen(std::vector<std::string>{plainMix});
  auto plain = fresh.OpenMix();
  ASSERT_TRUE(plain) << plain.error().message();
  // A version 1 mix opens at the default speed and key, replacing the 0.5 set just before.
  EXPECT_EQ(fresh.GetTempo(), audioengine::TempoSettings{});
  EXPECT_TRUE(fresh.GetSections().empty());
  fresh.shutdown();
}

}  // namespace
}  // namespace corvane::app
