/*
 * Checks the mixer state's JSON text: keys in a fixed order, integers written as integers, reals
 * that read back to the same double, non-finite waveform values written as 1.0, and names that are
 * not UTF-8 repaired rather than refused. The last test holds MixerStateWriter to the plain
 * mixerStateJSONText output for every state in a sequence, whatever the writer wrote before.
 */
#include "audioengine/state_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "fixtures/mixer_states.h"

namespace corvane::audioengine {
namespace {

using testing::oneTrackState;

// Called on ordered_json, so items() gives the keys in the order the text wrote them rather than
// sorted.
std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(StateJSON, KeysInTheirOrder) {
  const auto json = nlohmann::ordered_json::parse(mixerStateJSONText(oneTrackState({0.5})));
  EXPECT_EQ(keysOf(json), (std::vector<std::string>{"ready", "playing", "sampleRate", "frames",
                                                    "position", "tracks"}));
  EXPECT_EQ(keysOf(json["tracks"][0]), (std::vector<std::string>{"id", "name", "path", "muted",
                                                                 "gain", "frames", "waveform"}));
}

TEST(StateJSON, EmptyStateHasAnEmptyTrackArray) {
  EXPECT_EQ(
      mixerStateJSONText(MixerState{}),
      R"({"ready":false,"playing":false,"sampleRate":0,"frames":0,"position":0,"tracks":[]})");
}

TEST(StateJSON, IntegersAreWrittenAsIntegers) {
  MixerState state = oneTrackState({0.5});
  // This is 2^53 + 1; text that went through a double would read 9007199254740992.
  state.Position = 9007199254740993;  // not representable as a double
  const std::string text = mixerStateJSONText(state);
  EXPECT_NE(text.find(R"("position":9007199254740993)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("sampleRate":48000,)"), std::string::npos) << text;
  // The gain keeps its ".0", so reals stay apart from the integer fields.
  EXPECT_NE(text.find(R"("gain":1.0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("id":0,)"), std::string::npos) << text;
}

TEST(StateJSON, RealsSurviveARoundTrip) {
  // The smallest normal, the smallest subnormal, the largest double and one step above 1.0 are the
  // cases where a short decimal form most easily reads back as a different double.
  const std::vector<double> values = {0.1,
                                      1.0 / 3.0,
                                      2.5,
                                      std::numeric_limits<double>::min(),
                                      std::numeric_limits<double>::denorm_min(),
                                      std::numeric_limits<double>::max(),
                                      std::nextafter(1.0, 2.0),
                                      1e-300,
                                      0.0};
  MixerState state = oneTrackState(values);
  // One step below 2.5, so the gain only reads back exactly if every digit it needs is written.
  state.Tracks[0].Gain = std::nextafter(2.5, 0.0);
  const auto parsed = nlohmann::json::parse(mixerStateJSONText(state));
  EXPECT_EQ(parsed["tracks"][0]["gain"].get<double>(), state.Tracks[0].Gain);
  const auto waveform = parsed["tracks"][0]["waveform"].get<std::vector<double>>();
  EXPECT_EQ(waveform, values);
}

TEST(StateJSON, NonFiniteWaveformValuesAreFullScalePeaks) {
  const double inf = std::numeric_limits<double>::infinity();
  const auto parsed = nlohmann::json::parse(
      mixerStateJSONText(oneTrackState({0.25, inf, -inf, std::nan(""), 0.75})));
  EXPECT_EQ(parsed["tracks"][0]["waveform"].get<std::vector<double>>(),
            (std::vector<double>{0.25, 1.0, 1.0, 1.0, 0.75}));
}

TEST(StateJSON, NamesThatAreNotUTF8DoNotFailTheState) {
  MixerState state = oneTrackState({0.5});
  state.Tracks[0].Name = "Bad\xff";
  const auto parsed = nlohmann::json::parse(mixerStateJSONText(state));
  // The 0xFF byte becomes U+FFFD, encoded as EF BF BD, and the valid bytes before it stay.
  EXPECT_EQ(parsed["tracks"][0]["name"].get<std::string>(), "Bad\xEF\xBF\xBD");
}

TEST(StateWriter, WritesEachStateAsItsWholeTextWhateverItKeptBefore) {
  MixerState first = oneTrackState({0.5, 0.25});
  first.Tracks.push_back(first.Tracks[0]);  // two tracks sharing one array
  first.Tracks[1].ID = 1;
  first.Tracks[1].Name = "Keys\xff";
  MixerState moved = first;
  moved.Position = 5000;
  moved.Tracks[1].Gain = 0.5;
  MixerState reloaded = oneTrackState({0.75});  // a new session: other arrays
  MixerState withoutWaveform = reloaded;
  withoutWaveform.Tracks[0].Waveform = nullptr;
  // States recur and swap arrays, one with a null waveform, so text kept from an earlier state
  // would differ from the fresh text.
  const std::vector<MixerState> sequence = {MixerState{}, first, moved,           first,
                                            reloaded,     first, withoutWaveform, reloaded};
  MixerStateWriter writer;
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    EXPECT_EQ(writer.write(sequence[i]), mixerStateJSONText(sequence[i])) << "state " << i;
  }
}

}  // namespace
}  // namespace corvane::audioengine
