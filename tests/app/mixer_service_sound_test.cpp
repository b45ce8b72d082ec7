// The mixer service as the page works it: every call goes through the bridge's method
// table as the page's call messages, and the engine plays through the real ALSA output
// into a private sound server's null sink. At speed 0.75 and key -2, what is heard from
// the song's start is, sample for sample, the window's Export WAV, and that file is byte
// for byte what corvane-mix render --speed 0.75 --key -2 writes of the same stems.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/mixer_service.h"
#include "audioengine/dsp/stretcher.h"
#include "audioengine/mix_renderer.h"
#include "audioengine/output/alsa_output.h"
#include "fixtures/sound_rig_helpers.h"
#include "fixtures/wav_builder.h"
#include "shell/bridge.h"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;
using audioengine::soundrig::MixIndex;

constexpr std::int64_t kRate = 44100;  // the private sink's rate: played through unchanged
constexpr std::int64_t kFrames = 4 * kRate;
// The audio still queued when the engine has mixed its last chunk is dropped: the ring,
// the player's buffer, and at most what the device holds.
constexpr std::int64_t kUnheardEnd = 8192 + 2048 + kRate / 10;

// The file dialogs, answered with the stems to load and the file to export to.
class GivenFiles : public shell::Dialogs {
 public:
  GivenFiles(std::vector<std::string> stems, std::string exportPath)
      : stems_(std::move(stems)), exportPath_(std::move(exportPath)) {}
  support::Result<std::vector<std::string>> openFiles(
      const shell::OpenFileDialogOptions&) override {
    return stems_;
  }
  support::Result<std::string> saveFile(const shell::SaveFileDialogOptions&) override {
    return exportPath_;
  }

 private:
  std::vector<std::string> stems_;
  std::string exportPath_;
};

class MixerServiceSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start()) << "pulseaudio did not start";
    serverEnv_.emplace("PULSE_SERVER", server_.address());
    stems_ = {dir_.file("drums.wav"), dir_.file("keys.wav")};
    audioengine::soundrig::writeNoiseStem(stems_[0], kRate, kFrames, 3, 0.6);
    audioengine::soundrig::writeNoiseStem(stems_[1], kRate, kFrames, 4, 0.5);
    dialogs_.emplace(stems_, dir_.file("export.wav"));
    service_ = std::make_shared<MixerService>(audioengine::alsaOutputFactory());
    service_->setApp(&*dialogs_);
    ASSERT_TRUE(service_->startup(stop_.get_token()));
    auto table = shell::MethodTable::build({service_});
    ASSERT_TRUE(table);
    methods_.emplace(std::move(*table));
    recorder_.emplace(audioengine::soundrig::PrivateSoundServer::kSinkName, server_.address());
    ASSERT_TRUE(recorder_->start());
  }
  void TearDown() override {
    if (service_) service_->shutdown();
  }

  // The reply's result to the call message the page's bridge sends for `method`.
  shell::Json call(const std::string& method, const shell::Json& args = shell::Json::array()) {
    const shell::Json message = {"token", "main.MixerService." + method, args};
    const shell::Json reply = shell::Json::parse(shell::answerCall(*methods_, message.dump()));
    EXPECT_FALSE(reply.contains("error")) << method << ": " << reply.dump();
    return reply.contains("result") ? reply["result"] : shell::Json();
  }

  audioengine::testing::TempDir dir_;
  audioengine::soundrig::PrivateSoundServer server_;
  std::optional<audioengine::soundrig::ScopedEnv> serverEnv_;
  std::vector<std::string> stems_;
  std::optional<GivenFiles> dialogs_;
  std::stop_source stop_;
  std::shared_ptr<MixerService> service_;
  std::optional<shell::MethodTable> methods_;
  std::optional<audioengine::soundrig::MonitorRecorder> recorder_;
};

TEST_F(MixerServiceSoundTest, HeardAtSpeedAndKeyIsTheExportAndTheCommandLinesRender) {
  ASSERT_EQ(call("LoadStems")["tracks"].size(), 2u);
  call("SetTrackGain", {0, 0.8});
  call("SetLowShelf", {1, 150, 6, 0.7});
  call("SetSpeed", {0.75});
  EXPECT_EQ(call("SetKey", {-2}), shell::Json::parse(R"({"speed": 0.75, "key": -2})"));
  EXPECT_EQ(call("ExportMix"), shell::Json(dir_.file("export.wav")));
  const std::vector<std::int16_t> exported =
      audioengine::soundrig::readExportedPcm(dir_.file("export.wav"));
  const std::int64_t length = audioengine::renderedLength(kFrames, {0.75, -2}, kRate);
  ASSERT_EQ(static_cast<std::int64_t>(exported.size() / 2), length);
  const MixIndex mix(exported);

  EXPECT_EQ(call("Play")["playing"], true);
  ASSERT_TRUE(
      audioengine::soundrig::eventually([&] { return call("GetState")["playing"] == false; }, 30s))
      << "playback never reached the end";
  std::this_thread::sleep_for(300ms);
  const auto indices = mix.decode(recorder_->samples());
  const auto runs =
      audioengine::soundrig::heardRuns(indices, audioengine::soundrig::kWholeRecording);
  ASSERT_EQ(runs.size(), 1u) << audioengine::soundrig::describeJumps(indices);
  EXPECT_EQ(runs[0].firstIndex, 0);
  EXPECT_EQ(runs[0].outOfOrder, 0) << audioengine::soundrig::describeJumps(indices);
  EXPECT_EQ(runs[0].frames + runs[0].lostAfterSilence, runs[0].lastIndex + 1);
  // The stretcher's tail ends in silence, which says no frame of the mix.
  EXPECT_GE(runs[0].lastIndex, length - kUnheardEnd - audioengine::stretcherTailFrames(kRate));

  const std::string settings = dir_.file("settings.json");
  const std::string text = R"([{"gain": 0.8}, {"low": {"freq": 150, "gainDB": 6, "q": 0.7}}])";
  audioengine::testing::writeBytes(settings, audioengine::testing::Bytes(text.begin(), text.end()));
  const std::string command = std::string(CORVANE_MIX) + " render --settings " + settings +
                              " --speed 0.75 --key -2 -o " + dir_.file("render.wav") + " " +
                              stems_[0] + " " + stems_[1];
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(audioengine::testing::readBytes(dir_.file("render.wav")) ==
              audioengine::testing::readBytes(dir_.file("export.wav")));
}

}  // namespace
}  // namespace corvane::app
