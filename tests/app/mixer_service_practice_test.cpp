// The mixer service's count-in and speed trainer: the methods' answers and refusals, the
// event that tells the page of a speed the trainer moved to, and the exports that begin
// with the count-in when it is in the export.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/mixer_service.h"
#include "audioengine/mix_renderer.h"
#include "fixtures/engine_helpers.h"
#include "fixtures/fake_output.h"
#include "fixtures/wav_builder.h"

namespace corvane::app {
namespace {

using audioengine::testing::FakeOutput;
using audioengine::testing::FakePace;
using audioengine::testing::TempDir;

class RecordedEvents : public shell::EventEmitter {
 public:
  void emit(std::string_view name, const shell::Json& payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(name), payload);
  }
  std::vector<shell::Json> named(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<shell::Json> found;
    for (const auto& [n, payload] : events_) {
      if (n == name) found.push_back(payload);
    }
    return found;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, shell::Json>> events_;
};

// One second of a stereo 16-bit stem at 48 kHz.
std::string writeStem(const TempDir& dir, const std::string& name) {
  std::vector<std::int64_t> samples;
  for (std::int64_t i = 0; i < 2 * 48000; ++i) samples.push_back((i * 37) % 16000 - 8000);
  const std::string path = dir.file(name);
  audioengine::testing::writeBytes(path, audioengine::testing::pcmWav(2, 48000, 16, samples));
  return path;
}

// Every dialog chooses `path`: the file to save to, and the one file to open.
class ChoosingDialogs : public shell::Dialogs {
 public:
  explicit ChoosingDialogs(std::string path) : path_(std::move(path)) {}
  support::Result<std::vector<std::string>> openFiles(
      const shell::OpenFileDialogOptions&) override {
    return std::vector<std::string>{path_};
  }
  support::Result<std::string> saveFile(const shell::SaveFileDialogOptions&) override {
    return path_;
  }
  void choose(std::string path) { path_ = std::move(path); }

 private:
  std::string path_;
};

class MixerServicePractice : public ::testing::Test {
 protected:
  explicit MixerServicePractice(FakePace pace = FakePace::Instant)
      : output({.pace = pace}), service(output.factory()), dialogs(dir.file("out.wav")) {
    service.setEvents(&events);
    service.setApp(&dialogs);
    for (const shell::Method& method : service.methods()) methods.emplace(method.name, method);
  }
  void SetUp() override {
    ASSERT_TRUE(service.startup(stop.get_token()));
    service.OpenPaths({writeStem(dir, "a.wav"), writeStem(dir, "b.wav")}, false);
    ASSERT_EQ(events.named("stems-opened").size(), 1u);
  }
  // A method's answer as the page reads it.
  support::Result<shell::Json> call(const std::string& name, shell::Json args = {}) {
    auto written = methods.at(name).body(args.is_null() ? shell::Json::array() : args);
    if (!written) return std::unexpected(std::move(written.error()));
    return shell::Json::parse(*written);
  }

  TempDir dir;
  FakeOutput output;
  RecordedEvents events;
  std::stop_source stop;
  MixerService service;
  ChoosingDialogs dialogs;
  std::map<std::string, shell::Method> methods;
};

// Each method answers all the settings after the call; a refusal names the range and
// changes nothing.
TEST_F(MixerServicePractice, MethodsAnswerTheSettingsAndRefuseValuesOutOfRange) {
  EXPECT_EQ(*call("GetPractice"), shell::Json::parse(R"({"tempo": 120,
      "countIn": {"on": false, "beats": 4, "everyPass": false, "inExport": false},
      "trainer": {"on": false, "from": 80, "to": 100, "step": 10, "every": 1}})"));
  EXPECT_EQ((*call("SetSongTempo", {96.5}))["tempo"], 96.5);
  EXPECT_EQ(
      (*call("SetCountIn", {true, 3, true, false}))["countIn"],
      shell::Json::parse(R"({"on": true, "beats": 3, "everyPass": true, "inExport": false})"));
  const shell::Json set = *call("SetTrainer", {true, 70, 100, 2.5, 2});
  EXPECT_EQ(set["trainer"],
            shell::Json::parse(R"({"on": true, "from": 70, "to": 100, "step": 2.5, "every": 2})"));
  EXPECT_EQ(set["tempo"], 96.5);

  const std::pair<const char*, shell::Json> refused[] = {
      {"SetSongTempo", {29}},
      {"SetSongTempo", {nullptr}},  // NaN, as the page sends it
      {"SetSongTempo", {"fast"}},
      {"SetCountIn", {true, 0, false, false}},
      {"SetCountIn", {true, 9, false, false}},
      {"SetCountIn", {true, 2.5, false, false}},
      {"SetCountIn", {true, nullptr, false, false}},
      {"SetTrainer", {true, 20, 100, 10, 1}},
      {"SetTrainer", {true, 80, 201, 10, 1}},
      {"SetTrainer", {true, 80, 100, 0.5, 1}},
      {"SetTrainer", {true, 80, 100, 10, 17}},
      {"SetTrainer", {true, 80, 100, 10, 1.5}},
  };
  const std::map<std::string, std::vector<std::string>> messages = {
      {"SetSongTempo", {"tempo must be from 30 to 300 bpm"}},
      {"SetCountIn", {"count-in beats must be a whole number from 1 to 8"}},
      {"SetTrainer",
       {"trainer's from speed must be from 25 to 200 %",
        "trainer's to speed must be from 25 to 200 %", "trainer's step must be from 1 to 25 %",
        "trainer's passes per step must be a whole number from 1 to 16"}},
  };
  for (const auto& [method, args] : refused) {
    auto answer = call(method, args);
    ASSERT_FALSE(answer) << method << " " << args;
    const auto& allowed = messages.at(method);
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), answer.error().message()), allowed.end())
        << answer.error().message();
  }
  EXPECT_EQ(*call("GetPractice"), set);
  // GetState keeps exactly its keys.
  std::vector<std::string> keys;
  const shell::Json state = *call("GetState");
  for (const auto& item : state.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ready", "playing", "sampleRate", "frames", "position",
                                            "tracks"}));
}

// Save Mix keeps the settings and Open Mix sets them; a load of other stems keeps them.
TEST_F(MixerServicePractice, SavedAndOpenedWithTheMix) {
  ASSERT_TRUE(call("SetSongTempo", {88}));
  ASSERT_TRUE(call("SetCountIn", {true, 6, true, true}));
  ASSERT_TRUE(call("SetTrainer", {true, 60, 110, 7.5, 4}));
  const shell::Json set = *call("GetPractice");
  dialogs.choose(dir.file("song.corvane-mix.json"));
  ASSERT_TRUE(call("SaveMix"));
  ASSERT_TRUE(call("SetCountIn", {false, 4, false, false}));
  service.OpenPaths({writeStem(dir, "c.wav")}, false);
  EXPECT_EQ((*call("GetPractice"))["countIn"]["on"], false) << "a load keeps them";
  ASSERT_TRUE(call("OpenMix"));
  EXPECT_EQ(*call("GetPractice"), set);
}

class PacedMixerServicePractice : public MixerServicePractice {
 protected:
  PacedMixerServicePractice() : MixerServicePractice(FakePace::Clock) {}
};

// The speed the trainer sets reaches the page as the event "tempo" with the form of
// GetTempo's answer, once per move, found as the page reads the state; a speed set by the
// page is its own answer and no event.
TEST_F(PacedMixerServicePractice, TrainerMovesReachThePageAsTempoEvents) {
  ASSERT_TRUE(call("SetLoop", {0, 9600}));
  ASSERT_TRUE(call("SetLooping", {true}));
  ASSERT_TRUE(call("SetTrainer", {true, 70, 80, 10, 1}));
  ASSERT_TRUE(call("SetSpeed", {0.5}));
  ASSERT_TRUE(call("GetState"));
  EXPECT_TRUE(events.named("tempo").empty());
  ASSERT_TRUE(call("Play"));
  ASSERT_TRUE(call("GetState"));
  ASSERT_EQ(events.named("tempo").size(), 1u);
  EXPECT_EQ(events.named("tempo")[0], shell::Json::parse(R"({"speed": 0.7, "key": 0})"));
  // A pass at 0.7 is heard in 0.29 s; the next at 0.8.
  ASSERT_TRUE(audioengine::testing::eventually(
      [&] {
        (void)call("GetState");
        return events.named("tempo").size() == 2;
      },
      std::chrono::seconds(5)));
  EXPECT_EQ(events.named("tempo")[1], shell::Json::parse(R"({"speed": 0.8, "key": 0})"));
  EXPECT_EQ(*call("GetTempo"), events.named("tempo")[1]);
  ASSERT_TRUE(call("Stop"));
}

// With the count-in in the export, Export WAV and Export Loop begin with its clicks (at
// the tempo times the speed); without, they are the mix alone.
TEST_F(MixerServicePractice, ExportsBeginWithTheCountInWhenItIsInTheExport) {
  const std::string out = dir.file("out.wav");
  const auto exportedFrames = [&](const char* method) -> std::int64_t {
    EXPECT_TRUE(call(method));
    return (static_cast<std::int64_t>(std::filesystem::file_size(out)) - 44) / 4;
  };
  ASSERT_TRUE(call("SetLoop", {4800, 14400}));
  ASSERT_TRUE(call("SetSongTempo", {150}));
  ASSERT_TRUE(call("SetCountIn", {true, 2, false, false}));
  EXPECT_EQ(exportedFrames("ExportMix"), 48000);
  EXPECT_EQ(exportedFrames("ExportLoop"), 9600);
  ASSERT_TRUE(call("SetCountIn", {true, 2, false, true}));
  EXPECT_EQ(exportedFrames("ExportMix"), 2 * 19200 + 48000);
  EXPECT_EQ(exportedFrames("ExportLoop"), 2 * 19200 + 9600);
  ASSERT_TRUE(call("SetSpeed", {2}));
  const std::int64_t beat = 9600;  // 150 bpm at twice the speed
  EXPECT_EQ(exportedFrames("ExportLoop"),
            2 * beat + audioengine::renderedLength(9600, {2, 0}, 48000));
  ASSERT_TRUE(call("SetCountIn", {false, 2, false, true}));
  EXPECT_EQ(exportedFrames("ExportLoop"), audioengine::renderedLength(9600, {2, 0}, 48000));
}

}  // namespace
}  // namespace corvane::app
