// The mix file: its text and paths, the round trip of every setting, the refusals of a
// document that cannot be taken (each leaving nothing half read), the check of the stems
// against what was recorded, and the settings applied to an engine.
#include "audioengine/session/mix_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <stop_token>

#include "audioengine/engine_mix.h"
#include "audioengine/mix_export.h"
#include "fixtures/fake_output.h"
#include "fixtures/wav_builder.h"

namespace corvane::audioengine {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Writes a 16-bit stereo WAV of `frames` frames at `rate` and returns its path, so a call can sit
// inside an initializer. It creates the parent folders first, and the loop runs to 2 * frames
// because the two channels are interleaved. Each sample is ((i * (7 + seed)) % 20000) - 10000,
// which stays from -10000 to 9999; with seed 1, sample 3 is 24 - 10000 = -9976.
std::string writeStem(const std::string& path, std::int64_t frames, std::uint32_t rate = 48000,
                      int seed = 1) {
  fs::create_directories(fs::path(path).parent_path());
  std::vector<std::int64_t> samples;
  for (std::int64_t i = 0; i < 2 * frames; ++i)
    samples.push_back(((i * (7 + seed)) % 20000) - 10000);
  testing::writeBytes(path, testing::pcmWav(2, rate, 16, samples));
  return path;
}

// The first track moves every setting off its default and leaves Mid unset, so omitting an absent
// band is tested too. The second track sets only Mid. The loop of 1000 to 6000 spans 5000 frames,
// above the 4800 frames that 0.1 s takes at 48000 Hz, and inside the 9600 frames.
MixDocument sampleMix(const std::string& beside, const std::string& elsewhere) {
  MixDocument mix;
  mix.SampleRate = 48000;
  mix.Frames = 9600;
  mix.Tracks.push_back(MixTrack{.Path = beside,
                                .Settings = {.Gain = 0.1 + 0.2,  // no short decimal form
                                             .Muted = true,
                                             .Solo = true,
                                             .Pan = -0.5,
                                             .Low = EQBandParams{20, 4.5, 0.7},
                                             .Mid = std::nullopt,
                                             .High = EQBandParams{12000, -3, 0.7}}});
  mix.Tracks.push_back(MixTrack{.Path = elsewhere, .Settings = {.Mid = EQBandParams{1400, 9, 8}}});
  mix.Loop = LoopState{.Start = 1000, .End = 6000, .Looping = true};
  return mix;
}

// Compares two documents field by field, tracks in order. The ASSERT on the track counts stops the
// loop before it could index past the shorter list.
void expectSameMix(const MixDocument& a, const MixDocument& b) {
  EXPECT_EQ(a.SampleRate, b.SampleRate);
  EXPECT_EQ(a.Frames, b.Frames);
  EXPECT_EQ(a.Loop, b.Loop);
  EXPECT_EQ(a.Tempo, b.Tempo);
  EXPECT_EQ(a.Sections, b.Sections);
  EXPECT_EQ(a.Practice, b.Practice);
  ASSERT_EQ(a.Tracks.size(), b.Tracks.size());
  for (std::size_t i = 0; i < a.Tracks.size(); ++i) {
    SCOPED_TRACE(i);
    const MixTrack &x = a.Tracks[i], &y = b.Tracks[i];
    EXPECT_EQ(x.Path, y.Path);
    EXPECT_TRUE(x.Settings == y.Settings);
  }
}

TEST(MixFile, RoundTripWithPathsRelativeBelowTheMixAndAbsoluteElsewhere) {
  TempDir dir;
  const std::string mixPath = dir.file("song/mix.corvane-mix.json");
  const std::string beside = dir.file("song/stems/drums.wav");
  const std::string elsewhere = dir.file("other/bass.wav");
  // Only the mix's folder is made. The stems need not exist for a save, which is the reason
  // `beside` and `elsewhere` are never written.
  fs::create_directories(dir.file("song"));
  const MixDocument mix = sampleMix(beside, elsewhere);
  ASSERT_TRUE(saveMixFile(mix, mixPath));
  // Lists the names in a folder, so the test can see that saving left no other file beside the
  // mix.
  const auto entries = [](const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  };
  EXPECT_EQ(entries(dir.file("song")), std::vector<std::string>{"mix.corvane-mix.json"})
      << "nothing is left beside the mix";

  // The raw JSON is read back to check the stored form itself, not just what readMixFile makes of
  // it.
  const auto written = nlohmann::json::parse(testing::readBytes(mixPath));
  EXPECT_EQ(written["format"], "corvane-mix");
  EXPECT_EQ(written["version"], 1);
  EXPECT_FALSE(written.contains("speed") || written.contains("key"));
  // The stem below the mix's folder is stored relative to that folder, while the stem outside it
  // keeps its full path.
  EXPECT_EQ(written["tracks"][0]["path"], "stems/drums.wav");
  EXPECT_EQ(written["tracks"][1]["path"], elsewhere);
  EXPECT_FALSE(written["tracks"][0].contains("mid")) << "a band never set is left out";

  auto read = readMixFile(mixPath);
  ASSERT_TRUE(read) << read.error().message();
  expectSameMix(*read, mix);

  // The song's folder moved as a whole: the stem beside the mix moves with it.
  fs::rename(dir.file("song"), dir.file("moved"));
  // After the rename, the relative path resolves against the mix's new folder, and the absolute
  // one is left unchanged.
  read = readMixFile(dir.file("moved/mix.corvane-mix.json"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Tracks[0].Path, dir.file("moved/stems/drums.wav"));
  EXPECT_EQ(read->Tracks[1].Path, elsewhere);

  // A stem in a sibling folder is written whole, not as a climb out of the mix's folder.
  const std::string sibling =
      mixFileText(sampleMix(dir.file("a/x.wav"), elsewhere), dir.file("b/mix.corvane-mix.json"));
  // mixFileText only builds the text, so neither folder "a" nor folder "b" has to exist.
  EXPECT_EQ(nlohmann::json::parse(sibling)["tracks"][0]["path"], dir.file("a/x.wav"));

  // A path JSON cannot carry is refused, and nothing is written.
  const std::string other = dir.file("other.corvane-mix.json");
  // The byte 0xff cannot appear in UTF-8. The save is refused with a message that starts with
  // "save mix" and the target path.
  auto refused = saveMixFile(sampleMix(dir.file("song/\xff.wav"), elsewhere), other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "save mix " + other + ": a stem's path is not valid UTF-8");
  EXPECT_FALSE(fs::exists(other));

  // No loop set: none written, none read.
  MixDocument plain = mix;
  // An End of -1 with Looping off is taken as no loop. The parsed document comes back as the
  // default LoopState, so the Start of 500 is not kept either.
  plain.Loop = LoopState{.Start = 500, .End = -1, .Looping = false};
  const std::string text = mixFileText(plain, mixPath);
  EXPECT_FALSE(nlohmann::json::parse(text).contains("loop"));
  auto parsed = parseMixFile(text, mixPath);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Loop, LoopState{});
}

// A mix at another speed or key, or with sections, is version 2 and carries the speed and
// key after "frames" (1 and 0 if unchanged) and the sections last; without them again it
// is the version 1 text of a mix that never had them, to the byte, and version 1 opens at
// 1 and 0 with no sections.
TEST(MixFile, SpeedKeyAndSectionsMakeVersionTwo) {
  TempDir dir;
  const std::string mixPath = dir.file("mix.corvane-mix.json");
  const MixDocument plain = sampleMix(dir.file("a.wav"), dir.file("b.wav"));
  // The version 1 text of the plain mix, which each case must reproduce byte for byte once its
  // additions are reset.
  const std::string original = mixFileText(plain, mixPath);
  struct Case {
    const char* name;
    TempoSettings tempo;
    std::vector<Section> sections;
    std::vector<std::string> keys;
  };
  // Expected top-level keys in file order. ordered_json keeps the order as written, so the test
  // can check where "speed", "key" and "sections" fall.
  const std::vector<std::string> tempoKeys = {"format", "version", "sampleRate", "frames",
                                              "speed",  "key",     "tracks",     "loop"};
  std::vector<std::string> sectionKeys = tempoKeys;
  sectionKeys.push_back("sections");
  // The section name carries a non-ASCII letter and quotes, so the UTF-8 text and its JSON
  // escaping must both survive the round trip. The sections case keeps the default tempo, so its
  // speed and key are written at their defaults.
  const Case cases[] = {
      {"speed and key", {.Speed = 0.75, .Key = -2.5}, {}, tempoKeys},
      {"sections", {}, {{"Intro", 0}, {"Vers\u00e9 \"1\"", 4800}}, sectionKeys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixDocument mix = plain;
    mix.Tempo = c.tempo;
    mix.Sections = c.sections;
    ASSERT_TRUE(saveMixFile(mix, mixPath));
    const auto written = nlohmann::ordered_json::parse(testing::readBytes(mixPath));
    EXPECT_EQ(written["version"], 2);
    EXPECT_EQ(written["speed"], c.tempo.Speed);
    EXPECT_EQ(written["key"], c.tempo.Key);
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    EXPECT_EQ(keys, c.keys);
    auto read = readMixFile(mixPath);
    ASSERT_TRUE(read) << read.error().message();
    expectSameMix(*read, mix);

    // Clearing the tempo and sections must bring back the exact version 1 text. Any key order or
    // number formatting that differed would break the equality below.
    read->Tempo = TempoSettings{};
    read->Sections.clear();
    EXPECT_EQ(mixFileText(*read, mixPath), original);
  }
  // Version 1 text has no speed, key or sections, and it reads back with the default tempo and an
  // empty list.
  auto older = parseMixFile(original, mixPath);
  ASSERT_TRUE(older);
  EXPECT_EQ(older->Tempo, TempoSettings{});
  EXPECT_TRUE(older->Sections.empty());
}

// The song's tempo, the count-in and the trainer make a mix version 2 too, each written
// (whole) only when it differs from its default, after the loop and before the sections;
// set back to their defaults the mix is the version 1 text again, to the byte.
TEST(MixFile, PracticeSettingsMakeVersionTwoEachWhenSet) {
  TempDir dir;
  const std::string mixPath = dir.file("mix.corvane-mix.json");
  const MixDocument plain = sampleMix(dir.file("a.wav"), dir.file("b.wav"));
  const std::string original = mixFileText(plain, mixPath);
  struct Case {
    const char* name;
    PracticeSettings practice;
    std::vector<std::string> added;
  };
  // "all three" changes fields other than On (EveryPass, and Every for the trainer). A block is
  // written whenever it differs from its default, even while it is switched off.
  const Case cases[] = {
      {"tempo", {.SongTempo = 92.5}, {"tempo"}},
      {"count-in", {.CountIn = {.On = true, .Beats = 2, .InExport = true}}, {"countIn"}},
      {"trainer",
       {.Trainer = {.On = true, .From = 60, .To = 90, .Step = 5, .Every = 3}},
       {"trainer"}},
      {"all three",
       {.SongTempo = 200, .CountIn = {.EveryPass = true}, .Trainer = {.Every = 2}},
       {"tempo", "countIn", "trainer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixDocument mix = plain;
    mix.Practice = c.practice;
    // A section is added in every case, so "sections" is always present and the test can check
    // that the practice keys come before it.
    mix.Sections = {{"Solo", 100}};
    ASSERT_TRUE(saveMixFile(mix, mixPath));
    const auto written = nlohmann::ordered_json::parse(testing::readBytes(mixPath));
    EXPECT_EQ(written["version"], 2);
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    std::vector<std::string> expected = {"format", "version", "sampleRate", "frames",
                                         "speed",  "key",     "tracks",     "loop"};
    // The practice keys are inserted after "loop" in the order tempo, countIn, trainer, and only
    // the ones the case adds.
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    expected.push_back("sections");
    EXPECT_EQ(keys, expected);
    auto read = readMixFile(mixPath);
    ASSERT_TRUE(read) << read.error().message();
    expectSameMix(*read, mix);
    // Resetting practice and sections to their defaults must give the version 1 text again, byte
    // for byte.
    read->Practice = {};
    read->Sections.clear();
    EXPECT_EQ(mixFileText(*read, mixPath), original);
  }
}

TEST(MixFile, RefusesWhatItCannotTake) {
  // The smallest accepted document. Each case below changes one piece of it, so each refusal can
  // be tied to that change.
  const std::string good =
      R"({"format": "corvane-mix", "version": 1, "sampleRate": 48000, "frames": 9600,
          "tracks": [{"path": "/s/a.wav"}]})";
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  // Replaces the first occurrence of `from` in `good`. Every `from` used below occurs there.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // A version 2 mix with `list` as its sections.
  const auto sections = [&](const std::string& list) {
    // Speed and key are given valid values, so only the sections list can cause the refusal.
    return with("\"version\": 1,",
                "\"version\": 2, \"speed\": 1, \"key\": 0, \"sections\": " + list + ",");
  };
  // Each message is a prefix of the expected error. In the loop cases, 4000 frames is about 0.083
  // s at 48000 Hz, and an end of 9601 passes the song's 9600 frames. A section starting at 9600 is
  // out because frames run from 0 to 9599.
  const Case cases[] = {
      {"malformed", R"({"format": "corvane-mix", )", "not valid JSON: "},
      {"a settings array", R"([{"gain": 1}])", "not a corvane mix file"},
      {"another format", with("corvane-mix", "other"), "not a corvane mix file"},
      {"another version", with("\"version\": 1", "\"version\": 3"),
       "mix file format version 3 is not supported; this corvane reads versions 1 and 2"},
      {"version 2 without its speed", with("\"version\": 1", "\"version\": 2, \"key\": 0"),
       "the mix has no \"speed\" number"},
      {"version 2 without its key", with("\"version\": 1", "\"version\": 2, \"speed\": 1"),
       "the mix has no \"key\" number"},
      {"a speed out of range", with("\"version\": 1", "\"version\": 2, \"speed\": 3, \"key\": 0"),
       "\"speed\": speed must be from 0.25 to 2"},
      {"a key out of range", with("\"version\": 1", "\"version\": 2, \"speed\": 0.5, \"key\": -13"),
       "\"key\": key must be from -12 to 12 semitones"},
      {"no version", with("\"version\": 1,", ""), "the mix file has no format version"},
      {"no tracks", with(R"([{"path": "/s/a.wav"}])", "[]"), "the mix has no \"tracks\""},
      {"a track without a path", with(R"("path": "/s/a.wav")", R"("gain": 1)"),
       "track 0 needs a \"path\" naming its stem"},
      {"a gain that is no number", with(R"("/s/a.wav")", R"("/s/a.wav", "gain": "loud")"),
       "track 0 \"gain\" must be a number"},
      {"a number beyond a double's range", with(R"("/s/a.wav")", R"("/s/a.wav", "pan": -1e999)"),
       "not valid JSON: number overflow parsing '-1e999'"},
      {"a band without its q",
       with(R"("/s/a.wav")", R"("/s/a.wav", "low": {"freq": 90, "gainDB": 3})"),
       "track 0 \"low\" has no \"q\""},
      {"a loop too short",
       with(R"("frames": 9600,)",
            R"("frames": 9600, "loop": {"start": 0, "end": 4000, "looping": true},)"),
       "\"loop\": loop must be at least 0.1 s long"},
      {"a loop past the song",
       with(R"("frames": 9600,)", R"("frames": 9600, "loop": {"start": 0, "end": 9601},)"),
       "\"loop\": loop 0 to 9601 lies outside the song's 9600 frames"},
      {"sections in version 1", with(R"("frames": 9600,)", R"("frames": 9600, "sections": [],)"),
       "\"sections\" need mix file format version 2"},
      {"a count-in in version 1",
       with(R"("frames": 9600,)", R"("frames": 9600, "countIn": {"on": true},)"),
       "\"tempo\", \"countIn\" and \"trainer\" need mix file format version 2"},
      {"a tempo out of range",
       with("\"version\": 1,", "\"version\": 2, \"speed\": 1, \"key\": 0, \"tempo\": 400,"),
       "\"tempo\": tempo must be from 30 to 300 bpm"},
      {"a trainer's step out of range",
       with("\"version\": 1,",
            "\"version\": 2, \"speed\": 1, \"key\": 0, \"trainer\": {\"step\": 30},"),
       "\"trainer\": trainer's step must be from 1 to 25 %"},
      {"sections that are no list", sections(R"({"name": "A", "start": 0})"),
       "\"sections\" must be a list"},
      {"a section that is no object", sections(R"([["A", 0]])"), "section 0 must be an object"},
      {"a section without its name", sections(R"([{"start": 0}])"),
       "section 0 needs a \"name\" text"},
      {"a section's start that is no whole number", sections(R"([{"name": "A", "start": 0.5}])"),
       "section 0 \"start\" must be a whole number"},
      {"a section past the song", sections(R"([{"name": "A", "start": 9600}])"),
       "\"sections\": the section at frame 9600 lies outside the song's 9600 frames"},
      {"two sections at one frame",
       sections(R"([{"name": "A", "start": 100}, {"name": "B", "start": 100}])"),
       "\"sections\": two sections start at frame 100"},
      {"a section with an empty name", sections(R"([{"name": " ", "start": 100}])"),
       "\"sections\": the section at frame 100: a section's name cannot be empty"},
      {"a section's name too long",
       sections(R"([{"name": ")" + std::string(41, 'x') + R"(", "start": 100}])"),
       "\"sections\": the section at frame 100: a section's name can be at most 40 characters "
       "long"},
  };
  // The unchanged document must parse, so every failure below comes from its own edit.
  ASSERT_TRUE(parseMixFile(good, "/m/mix.corvane-mix.json"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parseMixFile(c.text, "/m/mix.corvane-mix.json");
    ASSERT_FALSE(parsed);
    // rfind(c.message, 0) equals 0 only when the message starts with the expected text, which
    // leaves room for detail such as the parser's own words after "not valid JSON: ".
    EXPECT_EQ(parsed.error().message().rfind(c.message, 0), 0u) << parsed.error().message();
  }

  TempDir dir;
  // A file that does not exist is refused with an error that names its path.
  auto missing = readMixFile(dir.file("none.corvane-mix.json"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find(dir.file("none.corvane-mix.json")), std::string::npos);
  // Something that is no mix file is refused for what it is, and what never ends is not
  // read into memory to the end.
  const std::pair<std::string, std::string> unreadable[] = {
      {dir.path(), "read " + dir.path() + ": is a directory"},
      {"/dev/zero", "read /dev/zero: more than 16777216 bytes"},
  };
  // A directory is refused as such. /dev/zero never ends, so reading stops once the size limit
  // named in the message is passed, instead of reading to an end that never comes.
  for (const auto& [path, message] : unreadable) {
    auto read = readMixFile(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), message);
  }
}

TEST(MixFile, StemsAreCheckedAgainstWhatWasRecorded) {
  TempDir dir;
  MixDocument mix;
  mix.SampleRate = 48000;
  mix.Frames = 4800;
  // Track a's stem is written right here, and track b's only at the next write, so the cases below
  // can change b alone.
  mix.Tracks = {MixTrack{.Path = writeStem(dir.file("a.wav"), 4800)},
                MixTrack{.Path = dir.file("b.wav")}};
  const std::string b = dir.file("b.wav");

  writeStem(b, 4800);
  EXPECT_TRUE(checkMixStems(mix));

  struct Case {
    const char* name;
    std::function<void()> change;
    std::string message;
  };
  // The cases run in order on the same file b, and each one replaces what the one before it left.
  // The pipe case removes b first, because mkfifo fails on a path that already exists.
  const Case cases[] = {
      {"missing", [&] { fs::remove(b); }, "read " + b},
      {"another rate", [&] { writeStem(b, 4800, 44100); },
       "stem " + b +
           " has changed since the mix was saved: it has 44100 Hz and 4800 frames, the mix "
           "recorded 48000 Hz and 4800 frames"},
      {"another length", [&] { writeStem(b, 4801); },
       "stem " + b +
           " has changed since the mix was saved: it has 48000 Hz and 4801 frames, the mix "
           "recorded 48000 Hz and 4800 frames"},
      {"no wav file", [&] { testing::writeBytes(b, testing::Bytes(100, 7)); }, b},
      // Read once by the check and once by the load, a pipe would hold the second read
      // for ever (and opening it waits for a writer): refused before it is opened.
      {"a pipe",
       [&] {
         fs::remove(b);
         ASSERT_EQ(::mkfifo(b.c_str(), 0600), 0);
       },
       "stem " + b + " is not a regular file: a mix's stems must be files that can be read twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    auto checked = checkMixStems(mix);
    ASSERT_FALSE(checked);
    EXPECT_NE(checked.error().message().find(c.message), std::string::npos)
        << checked.error().message();
  }
  // The session check compares the given rate and length with the mix's recorded 48000 Hz and 4800
  // frames. A length of 4801 is refused and the exact match is accepted.
  EXPECT_FALSE(checkMixSession(mix, 48000, 4801));
  EXPECT_TRUE(checkMixSession(mix, 48000, 4800));
}

// A mix taken from an engine and applied to a fresh one gives the same export and loop.
TEST(MixFile, AppliedToAFreshEngineExportsTheSame) {
  TempDir dir;
  // 30000 frames of noise on three tracks at 48000 Hz, shared by both engines, so any difference
  // in output can only come from the applied settings.
  const SessionData session = testing::makeNoiseSession(48000, 30000, 3);
  testing::FakeOutput output;
  Engine first(std::stop_token{}, output.factory());
  ASSERT_TRUE(first.LoadSession(&session));
  ASSERT_TRUE(first.SetGain(0, 0.7));
  ASSERT_TRUE(first.SetMute(1, true));
  ASSERT_TRUE(first.SetPan(0, -0.4));
  // With tracks 0 and 2 soloed and track 1 muted, the mix carries solo and mute together, and both
  // must survive the transfer.
  ASSERT_TRUE(first.SetSolo(0, true));
  ASSERT_TRUE(first.SetSolo(2, true));
  ASSERT_TRUE(first.SetLowShelf(2, 10, 30, 5));  // clamped by the engine; recorded as asked
  ASSERT_TRUE(first.SetHighShelf(2, 9000, -6, 0.7));
  ASSERT_TRUE(first.SetLoop(4800, 14400));
  ASSERT_TRUE(first.SetLooping(true));
  ASSERT_TRUE(first.SetTempo({0.8, 3}));
  const PracticeSettings practice{.SongTempo = 100,
                                  .CountIn = {.On = true, .Beats = 3, .InExport = true},
                                  .Trainer = {.On = true, .From = 70}};
  ASSERT_TRUE(first.SetPractice(practice));
  auto snapshot = first.ExportSnapshot();
  ASSERT_TRUE(snapshot);
  // Builds the mix document from the snapshot's settings. The checks below show the low shelf
  // recorded at the 10 Hz that was asked for, and the never-set mid band left absent.
  const MixDocument mix = mixDocumentOf(*snapshot);
  ASSERT_TRUE(mix.Tracks[2].Settings.Low);
  EXPECT_EQ(mix.Tracks[2].Settings.Low->Freq, 10);
  EXPECT_FALSE(mix.Tracks[2].Settings.Mid);
  EXPECT_TRUE(mix.Tracks[0].Settings.Solo);
  EXPECT_EQ(mix.Tracks[0].Settings.Pan, -0.4);

  // The document travels through its text rather than a file, so this round trip covers the writer
  // and the parser together.
  auto read = parseMixFile(mixFileText(mix, dir.file("m.corvane-mix.json")),
                           dir.file("m.corvane-mix.json"));
  ASSERT_TRUE(read);
  Engine second(std::stop_token{}, output.factory());
  ASSERT_TRUE(second.LoadSession(&session));
  // Applies the parsed settings to an engine that holds the same session but none of those
  // settings yet.
  ASSERT_TRUE(applyMix(second, *read));
  // The extra parentheses keep the braces' commas from splitting the macro's arguments.
  EXPECT_EQ(second.Loop(), (LoopState{.Start = 4800, .End = 14400, .Looping = true}));
  EXPECT_EQ(second.Tempo(), (TempoSettings{0.8, 3}));
  EXPECT_EQ(second.Practice(), practice);
  auto again = second.ExportSnapshot();
  ASSERT_TRUE(again);
  // Each export is rendered from its own engine's snapshot tracks and tempo, so equal files mean
  // the applied mix reproduces the same render.
  ASSERT_TRUE(
      WriteMixWAV(dir.file("first.wav"), 48000, 30000, snapshot->Tracks, {}, {}, snapshot->Tempo));
  ASSERT_TRUE(
      WriteMixWAV(dir.file("second.wav"), 48000, 30000, again->Tracks, {}, {}, again->Tempo));
  // The two files must match byte for byte, headers included.
  EXPECT_EQ(testing::readBytes(dir.file("first.wav")), testing::readBytes(dir.file("second.wav")));
}

}  // namespace
}  // namespace corvane::audioengine
