// A track's settings in their one JSON form: what each file's rules accept and make of it
// (the settings file's band defaults, the mix file's null bands and unknown keys), and a
// record written and read back unchanged.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audioengine/session/track_settings_json.h"

namespace corvane::audioengine {
namespace {

using Json = nlohmann::ordered_json;

// One reading case: the name SCOPED_TRACE shows, the JSON text, which file's rules read it, and
// the settings it must give; fields left out of `want` keep TrackSettings' own defaults.
struct ReadCase {
  const char* name;
  const char* text;
  TrackSettingsRules rules;
  TrackSettings want;
};

TEST(TrackSettingsJSON, EachFilesRulesReadWhatTheyAccept) {
  // The same keys are read differently by the two rule sets: the settings file fills a band's
  // missing keys from that band's defaults, while the mix file reads a null band as unset and lets
  // unknown keys through at both levels, "path" among them.
  const ReadCase cases[] = {
      {"nothing given keeps every setting as loaded", "{}", kSettingsFileRules, {}},
      {"every key",
       R"({"gain": 0.5, "muted": true, "solo": true, "pan": -0.25,
         "low": {"freq": 90, "gainDB": 4, "q": 0.5}, "mid": {"freq": 900, "gainDB": -3, "q": 2},
         "high": {"freq": 9000, "gainDB": 1, "q": 0.6}})",
       kMixFileTrackRules,
       {.Gain = 0.5,
        .Muted = true,
        .Solo = true,
        .Pan = -0.25,
        .Low = EQBandParams{90, 4, 0.5},
        .Mid = EQBandParams{900, -3, 2},
        .High = EQBandParams{9000, 1, 0.6}}},
      // The window's starting bands: 120, 1000 and 8000 Hz, 0 dB, q 0.7, 1.2 and 0.7.
      {"a settings file's band keys left out take the band's default",
       R"({"low": {"gainDB": 4}, "mid": {}, "high": {"freq": 9000}})",
       kSettingsFileRules,
       {.Low = EQBandParams{120, 4, 0.7},
        .Mid = EQBandParams{1000, 0, 1.2},
        .High = EQBandParams{9000, 0, 0.7}}},
      {"a mix file's null band was never set, its unknown keys pass",
       R"({"path": "a.wav", "low": null, "mid": {"freq": 1, "gainDB": 2, "q": 3, "later": 1},
           "later": true})",
       kMixFileTrackRules,
       {.Mid = EQBandParams{1, 2, 3}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // "track 0" is the label that begins every error message, as the refusal test below shows.
    auto read = readTrackSettings(Json::parse(c.text), "track 0", c.rules);
    ASSERT_TRUE(read) << read.error().message();
    // Compared with operator== inside EXPECT_TRUE, so a mismatch is reported by the case name from
    // SCOPED_TRACE rather than by printing both records.
    EXPECT_TRUE(*read == c.want);
  }
}

// One refusal: the JSON text, the rules that must refuse it, and the exact error message expected.
struct RefusalCase {
  const char* text;
  TrackSettingsRules rules;
  const char* message;
};

TEST(TrackSettingsJSON, EachFilesRulesRefuseWhatTheyDoNot) {
  // A text can be refused by one rule set and read by the other: "path" and a null band fail only
  // under the settings file's rules, and a band without "q" fails under the mix file's rules,
  // which fill in no defaults.
  const RefusalCase cases[] = {
      {"[]", kMixFileTrackRules, "track 0 must be an object"},
      {R"({"gain": "loud"})", kMixFileTrackRules, "track 0 \"gain\" must be a number"},
      {R"({"muted": 1})", kSettingsFileRules, "track 0 \"muted\" must be true or false"},
      {R"({"path": "a.wav"})", kSettingsFileRules, "track 0 has an unknown key \"path\""},
      {R"({"low": null})", kSettingsFileRules, "track 0 \"low\" must be an object"},
      {R"({"low": {"freq": 90, "gainDB": 4}})", kMixFileTrackRules, "track 0 \"low\" has no \"q\""},
      {R"({"mid": {"freq": 90, "gainDB": 4, "q": "wide"}})", kMixFileTrackRules,
       "track 0 \"mid\" \"q\" must be a number"},
      {R"({"high": {"freq": null}})", kSettingsFileRules, "track 0 \"high\".freq must be a number"},
      {R"({"high": {"frq": 1}})", kSettingsFileRules,
       "track 0 \"high\" has an unknown key \"frq\""},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = readTrackSettings(Json::parse(c.text), "track 0", c.rules);
    // ASSERT_FALSE ends the case before error() is read, so a result that unexpectedly succeeded
    // is never asked for an error.
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), c.message);
  }
}

TEST(TrackSettingsJSON, WrittenAndReadBackUnchanged) {
  // 0.1 + 0.2 is 0.30000000000000004 in doubles, so the dump shows the writer keeps every digit
  // needed to read the same double back; Solo, Low and Mid stay at their defaults.
  const TrackSettings settings{
      .Gain = 0.1 + 0.2, .Muted = true, .Pan = 1, .High = EQBandParams{12000, -3.5, 0.7}};
  Json object = Json::object();
  writeTrackSettings(settings, object);
  // With ordered_json the keys come out in the order the writer adds them; solo is written though
  // false, pan 1 appears as 1.0, and of the bands only the one that was set appears, with all
  // three of its keys.
  EXPECT_EQ(object.dump(), R"({"gain":0.30000000000000004,"muted":true,"solo":false,"pan":1.0,)"
                           R"("high":{"freq":12000.0,"gainDB":-3.5,"q":0.7}})");
  // Both rule sets give back the written record unchanged: it holds no unknown key and its one
  // band has all three keys, so neither the mix file's strictness nor the settings file's defaults
  // alter anything.
  for (const TrackSettingsRules& rules : {kMixFileTrackRules, kSettingsFileRules}) {
    auto read = readTrackSettings(object, "track 0", rules);
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == settings);
  }
}

}  // namespace
}  // namespace corvane::audioengine
