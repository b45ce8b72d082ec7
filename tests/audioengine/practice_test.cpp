// The practice settings on their own: the trainer's speed pass by pass, the ranges, the
// count-in's clicks, and the settings' JSON form.
#include "audioengine/session/practice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "audioengine/dsp/click_track.h"
#include "audioengine/session/practice_json.h"

namespace corvane::audioengine {
namespace {

using Json = nlohmann::ordered_json;

// Frames per second for the beats and clicks here; at 120 bpm and speed 1 a beat is 60 / 120 *
// 44100 = 22050 frames.
constexpr std::int64_t kRate = 44100;
// NaN fails every comparison, so a range check built only from < and > would let it through; it is
// refused for each fractional field.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct TrainerCase {
  const char* name;
  TrainerSettings trainer;
  // Speeds are fractions, not percents: From 80 gives 0.8 on pass 0.
  std::vector<double> speeds;  // of the passes 0, 1, 2 ...
};

class TrainerSpeeds : public ::testing::TestWithParam<TrainerCase> {};

// From, then a step towards To after every Every passes, then To for good, never past it.
TEST_P(TrainerSpeeds, PassByPass) {
  const TrainerCase& c = GetParam();
  for (std::size_t pass = 0; pass < c.speeds.size(); ++pass) {
    // Compared exactly, so each speed must come out as the same double as the literal; adding
    // fractional steps pass after pass could miss it by a rounding error.
    EXPECT_EQ(trainerSpeed(c.trainer, static_cast<std::int64_t>(pass)), c.speeds[pass])
        << "pass " << pass;
  }
}

// DownEveryTwoPasses holds 100 for passes 0 and 1 and 85 for 2 and 3, then 100 - 2 * 15 = 70
// reaches To and stays; in StopsAtToBetweenSteps the third speed would be 60, past 58, so it stops
// at 58; WholeRange steps only every 16 passes, so its three passes all run at From.
INSTANTIATE_TEST_SUITE_P(
    Runs, TrainerSpeeds,
    ::testing::Values(TrainerCase{"UpByTenEveryPass",
                                  {.On = true, .From = 80, .To = 100, .Step = 10, .Every = 1},
                                  {0.8, 0.9, 1.0, 1.0, 1.0}},
                      TrainerCase{"DownEveryTwoPasses",
                                  {.On = true, .From = 100, .To = 70, .Step = 15, .Every = 2},
                                  {1.0, 1.0, 0.85, 0.85, 0.7, 0.7, 0.7}},
                      TrainerCase{"StopsAtToBetweenSteps",
                                  {.On = true, .From = 50, .To = 58, .Step = 5, .Every = 1},
                                  {0.5, 0.55, 0.58, 0.58}},
                      TrainerCase{"FromIsTo",
                                  {.On = true, .From = 90, .To = 90, .Step = 25, .Every = 3},
                                  {0.9, 0.9, 0.9, 0.9}},
                      TrainerCase{"WholeRange",
                                  {.On = true, .From = 25, .To = 200, .Step = 25, .Every = 16},
                                  {0.25, 0.25, 0.25}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every value out of its range, or not a number, is refused with the range; the ends of
// each range are taken.
TEST(PracticeSettings, RangesAreCheckedAndNamed) {
  // set writes one double into one field; the whole-number fields go through std::llround, whose
  // result for NaN is unspecified, so their refused lists hold no NaN.
  struct Case {
    const char* field;
    std::function<void(PracticeSettings&, double)> set;
    std::vector<double> refused, taken;
    const char* message;
  };
  // Refused values lie just past each end; taken values are both ends, plus 97.5 and 2.5,
  // fractional values that tempo and step accept.
  const Case cases[] = {
      {"tempo",
       [](PracticeSettings& p, double v) { p.SongTempo = v; },
       {29.9, 300.1, kNaN},
       {30, 300, 97.5},
       "tempo must be from 30 to 300 bpm"},
      {"beats",
       [](PracticeSettings& p, double v) { p.CountIn.Beats = std::llround(v); },
       {0, 9},
       {1, 8},
       "count-in beats must be a whole number from 1 to 8"},
      {"from",
       [](PracticeSettings& p, double v) { p.Trainer.From = v; },
       {24.9, 201, kNaN},
       {25, 200},
       "trainer's from speed must be from 25 to 200 %"},
      {"to",
       [](PracticeSettings& p, double v) { p.Trainer.To = v; },
       {0, 250, kNaN},
       {25, 200},
       "trainer's to speed must be from 25 to 200 %"},
      {"step",
       [](PracticeSettings& p, double v) { p.Trainer.Step = v; },
       {0.5, 26, kNaN},
       {1, 25, 2.5},
       "trainer's step must be from 1 to 25 %"},
      {"every",
       [](PracticeSettings& p, double v) { p.Trainer.Every = std::llround(v); },
       {0, 17},
       {1, 16},
       "trainer's passes per step must be a whole number from 1 to 16"},
  };
  for (const Case& c : cases) {
    for (const double value : c.refused) {
      // A fresh default each time, so the one field set is the only thing out of range; this needs
      // the defaults themselves to pass.
      PracticeSettings practice;
      c.set(practice, value);
      // A refusal is false and carries the message naming the range, compared word for word.
      const auto refused = checkPractice(practice);
      ASSERT_FALSE(refused) << c.field << " " << value;
      EXPECT_EQ(refused.error().message(), c.message);
    }
    for (const double value : c.taken) {
      PracticeSettings practice;
      c.set(practice, value);
      EXPECT_TRUE(checkPractice(practice)) << c.field << " " << value;
    }
  }
}

// A beat is 60 * rate / (tempo * speed): 120 bpm at 0.75 gives 60 * 44100 / 90 = 29400, and 90 at
// 1.5 on 48000 gives 2880000 / 135 = 21333.3, which comes out as 21333.
TEST(PracticeSettings, BeatLastsAMinuteOverTheTempoTimesTheSpeed) {
  EXPECT_EQ(beatFrames(120, 1, kRate), 22050);
  EXPECT_EQ(beatFrames(120, 0.75, kRate), 29400);
  EXPECT_EQ(beatFrames(90, 1.5, 48000), 21333);
  EXPECT_EQ(beatFrames(300, 2, kRate), 4410);  // the shortest beat
  // An exported count-in has no frames unless it is both on and in the export; each case leaves
  // one of the two false.
  EXPECT_EQ(exportedCountIn({.CountIn = {.On = true, .Beats = 3}}, 1, kRate).frames(), 0)
      << "not in the export";
  EXPECT_EQ(exportedCountIn({.CountIn = {.On = false, .InExport = true}}, 1, kRate).frames(), 0)
      << "off";
  // Tempo stays at its default of 120, so speed 0.5 gives 60 * 44100 / 60 = 44100 frames per beat.
  const CountIn exported =
      exportedCountIn({.CountIn = {.On = true, .Beats = 3, .InExport = true}}, 0.5, kRate);
  EXPECT_EQ(exported.Beats, 3);
  EXPECT_EQ(exported.BeatFrames, 44100);
}

// The left channel of a count-in's frames [0, frames), rendered `piece` frames at a time.
std::vector<double> renderedLeft(const ClickTrack& clicks, const CountIn& countIn,
                                 std::int64_t frames, std::int64_t piece) {
  std::vector<double> left;
  // Interleaved stereo, two doubles per frame.
  std::vector<double> out(static_cast<std::size_t>(2 * piece));
  // Each call is given the frame it starts at; the last piece may run past frames, e.g. 21 pieces
  // of 777 cover 16317 frames for 16000.
  for (std::int64_t at = 0; at < frames; at += piece) {
    clicks.render(countIn, at, out);
    for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
      EXPECT_EQ(out[i], out[i + 1]) << "the channels differ";
      left.push_back(out[i]);
    }
  }
  // Trims the last piece's overrun, so renders in different piece sizes have the same length and
  // compare equal.
  left.resize(static_cast<std::size_t>(frames));
  return left;
}

// One click on every beat, starting and ending at silence, the first louder and higher
// than the rest, which are all the same; rendered in pieces of any size it is the same
// sound (playback sends it in chunks, the render in batches).
TEST(ClickTrack, OneClickOnEveryBeatTheFirstAccented) {
  const ClickTrack clicks(kRate);
  // Three beats of 5000 frames end at 15000, so a render of 16000 frames also covers 1000 frames
  // past the count-in.
  const CountIn countIn{.Beats = 3, .BeatFrames = 5000};
  const std::vector<double> whole = renderedLeft(clicks, countIn, 16000, 16000);
  // Neither 1024 nor 777 divides 5000, so piece boundaries fall inside clicks; the result must
  // still match the single render exactly.
  EXPECT_EQ(renderedLeft(clicks, countIn, 16000, 1024), whole);
  EXPECT_EQ(renderedLeft(clicks, countIn, 16000, 777), whole);

  // The click's length in frames; the tone must have faded out by its last frame and be silent
  // after it.
  const auto clickFrames =
      static_cast<std::int64_t>(std::llround(ClickTrack::kClickSeconds * kRate));
  const auto segment = [&](std::int64_t from, std::int64_t to) {
    return std::vector<double>(whole.begin() + from, whole.begin() + to);
  };
  const auto peak = [](const std::vector<double>& v) {
    double p = 0;
    for (double x : v) p = std::max(p, std::abs(x));
    return p;
  };
  // Zero crossings of the click's tone: twice its frequency per second.
  const auto crossings = [](const std::vector<double>& v) {
    int n = 0;
    for (std::size_t i = 1; i < v.size(); ++i) n += (v[i - 1] < 0) != (v[i] < 0);
    return n;
  };
  // For each beat: silence on its first frame, sound 20 frames in, nearly silent by the click's
  // last frame, then exact silence until the next beat.
  for (std::int64_t beat = 0; beat < 3; ++beat) {
    const std::int64_t at = beat * countIn.BeatFrames;
    SCOPED_TRACE(beat);
    EXPECT_EQ(whole[static_cast<std::size_t>(at)], 0.0);
    EXPECT_GT(std::abs(whole[static_cast<std::size_t>(at + 20)]), 0.0);
    EXPECT_LT(std::abs(whole[static_cast<std::size_t>(at + clickFrames - 1)]), 1e-3);
    EXPECT_EQ(peak(segment(at + clickFrames, at + countIn.BeatFrames)), 0.0);
  }
  EXPECT_EQ(peak(segment(15000, 16000)), 0.0) << "past the count-in";
  const auto accent = segment(0, clickFrames);
  const auto second = segment(5000, 5000 + clickFrames);
  // The unaccented clicks are the same sample for sample, whichever beat they fall on.
  EXPECT_EQ(second, segment(10000, 10000 + clickFrames));
  // The accent peaks over 1.5 times as high and crosses zero over 1.8 times as often, so its tone
  // is higher by about that ratio.
  EXPECT_GT(peak(accent), 1.5 * peak(second));
  EXPECT_GT(crossings(accent), 1.8 * crossings(second));
}

// The mixer service answers with all three keys; a mix file holds only those set, and
// reads back what was written.
TEST(PracticeJSON, WrittenWholeOrOnlyWhereSetAndReadBack) {
  // With false every key is written even at its default; with true only groups that differ from
  // the defaults are written, so defaults alone give {}.
  const PracticeSettings defaults;
  Json all = Json::object();
  writePracticeSettings(defaults, all, false);
  // ordered_json keeps insertion order, so this key order is the writer's; doubles print with .0,
  // while the whole numbers beats and every do not.
  EXPECT_EQ(all.dump(),
            R"({"tempo":120.0,"countIn":{"on":false,"beats":4,"everyPass":false,"inExport":false},)"
            R"("trainer":{"on":false,"from":80.0,"to":100.0,"step":10.0,"every":1}})");
  Json none = Json::object();
  writePracticeSettings(defaults, none, true);
  EXPECT_EQ(none.dump(), "{}");
  EXPECT_FALSE(hasPracticeSettings(none));

  struct Case {
    const char* name;
    PracticeSettings practice;
    std::vector<const char*> keys;
  };
  // A group is written when any of its fields differs: the trainer case keeps On false but changes
  // From, and From 150 above To 50 is kept as given.
  const Case cases[] = {
      {"tempo", {.SongTempo = 96.5}, {"tempo"}},
      {"count-in", {.CountIn = {.On = true, .Beats = 2, .EveryPass = true}}, {"countIn"}},
      {"trainer", {.Trainer = {.On = false, .From = 60}}, {"trainer"}},
      {"all",
       {.SongTempo = 140,
        .CountIn = {.InExport = true},
        .Trainer = {.On = true, .From = 150, .To = 50, .Step = 25, .Every = 16}},
       {"tempo", "countIn", "trainer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json written = Json::object();
    writePracticeSettings(c.practice, written, true);
    std::vector<std::string> keys;
    // items() follows insertion order, so the keys must also come as tempo, countIn, trainer.
    for (const auto& item : written.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, std::vector<std::string>(c.keys.begin(), c.keys.end()));
    EXPECT_TRUE(hasPracticeSettings(written));
    // Read back from the dumped text rather than the object, so the values must survive printing
    // and parsing exactly.
    auto read = readPracticeSettings(Json::parse(written.dump()));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, c.practice);
  }
}

TEST(PracticeJSON, KeysLeftOutKeepTheirDefaultsAndBadValuesAreRefused) {
  // Keys left out, inside a group or whole groups, keep their defaults.
  auto partial = readPracticeSettings(Json::parse(R"({"countIn": {"on": true}})"));
  ASSERT_TRUE(partial) << partial.error().message();
  EXPECT_EQ(*partial, (PracticeSettings{.CountIn = {.On = true}}));

  // Type errors quote the key path; range errors put the group's key and a colon before
  // checkPractice's message. A beats value of 2.5 is refused for not being whole, not for its
  // range.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"tempo": "fast"})", R"("tempo" must be a number)"},
      {R"({"tempo": 20})", R"("tempo": tempo must be from 30 to 300 bpm)"},
      {R"({"countIn": true})", R"("countIn" must be an object)"},
      {R"({"countIn": {"beats": 2.5}})", R"("countIn" "beats" must be a whole number)"},
      {R"({"countIn": {"beats": 9}})",
       R"("countIn": count-in beats must be a whole number from 1 to 8)"},
      {R"({"countIn": {"everyPass": 1}})", R"("countIn" "everyPass" must be true or false)"},
      {R"({"trainer": {"from": null}})", R"("trainer" "from" must be a number)"},
      {R"({"trainer": {"to": 300}})", R"("trainer": trainer's to speed must be from 25 to 200 %)"},
      {R"({"trainer": {"every": 0}})",
       R"("trainer": trainer's passes per step must be a whole number from 1 to 16)"},
  };
  for (const auto& [text, message] : refused) {
    auto read = readPracticeSettings(Json::parse(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message(), message);
  }
}

}  // namespace
}  // namespace corvane::audioengine
