/*
 * Runs the corvane-mix program at the path CORVANE_MIX through the shell and checks its exit
 * status, both output streams and its files against what the library gives in-process for the same
 * stems and settings. inProcess chains the loader, an Engine on a FakeOutput, the settings parser,
 * applyTrackSettings, the state JSON and WriteMixWAV; other tests set an engine by hand and
 * compare with the writer's export of its snapshot or with a mix file saved from it. Usage errors
 * must end with status 2 followed by the usage text, other errors with status 1 and a single line.
 * A render that is stopped or fails must leave an existing output untouched, with no .part file
 * beside it. Each runMix overwrites the same stdout and stderr files in its TempDir, so a run's
 * text is read before the next run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "audioengine/engine.h"
#include "audioengine/engine_mix.h"
#include "audioengine/mix_export.h"
#include "audioengine/session/mix_file.h"
#include "audioengine/session/session_loader.h"
#include "audioengine/state_json.h"
#include "cli/mix_settings.h"
#include "cli/stop_signals.h"
#include "fixtures/fake_output.h"
#include "fixtures/wav_builder.h"

namespace corvane::cli {
namespace {

using audioengine::testing::Bytes;
using audioengine::testing::FakeOutput;
using audioengine::testing::TempDir;

// Wraps text in single quotes and writes each quote inside as '\'' (close, escaped quote, reopen),
// so it's becomes 'it'\''s' and a path with spaces or quotes reaches the program as one argument.
std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// status is -1 when the program did not exit normally.
struct MixRun {
  int status;
  std::string out, err;
};

std::string readText(const std::string& path) {
  const Bytes bytes = audioengine::testing::readBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs corvane-mix with `args`, on a terminal when `onTerminal`.
MixRun runMix(const TempDir& dir, const std::vector<std::string>& args, bool onTerminal = false) {
  std::string command = shellQuote(CORVANE_MIX);
  for (const auto& arg : args) command.append(" ").append(shellQuote(arg));
  if (onTerminal) {
    // script gives the command a terminal for its standard streams and copies what it
    // writes there to its own standard output.
    command = "script -qec " + shellQuote(command) + " /dev/null";
  }
  // Both streams go to files in dir, overwritten by every run, and standard input is /dev/null so
  // the program never waits for input; under script these redirections apply to script itself, so
  // what the program wrote to its terminal ends up in stdout.
  command += " >" + shellQuote(dir.file("stdout")) + " 2>" + shellQuote(dir.file("stderr")) +
             " </dev/null";
  // std::system returns a wait status, read with WIFEXITED and WEXITSTATUS.
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readText(dir.file("stdout")),
          readText(dir.file("stderr"))};
}

// Stems of 16-bit stereo noise, `frames` long, at `rate`.
std::vector<std::string> writeStems(const TempDir& dir, int count, std::int64_t frames,
                                    std::uint32_t rate = 44100) {
  std::vector<std::string> paths;
  // x starts at 99 on every call and runs on across stems, so the stems differ from one another,
  // while a second call with the same count and length rewrites identical files.
  std::uint32_t x = 99;
  for (int i = 0; i < count; ++i) {
    std::vector<std::int64_t> samples;
    for (std::int64_t j = 0; j < 2 * frames; ++j) {
      x = x * 1664525u + 1013904223u;
      // The top 16 bits of the state as a signed sample, divided by i + 2, so stem 0 is at half
      // scale, stem 1 at a third and so on.
      samples.push_back(static_cast<std::int16_t>(x >> 16) / (i + 2));
    }
    // Named Stem0.wav, Stem1.wav and so on; info reports the name without its extension, as
    // "Stem1" shows below.
    paths.push_back(dir.file("Stem" + std::to_string(i) + ".wav"));
    audioengine::testing::writeBytes(paths.back(),
                                     audioengine::testing::pcmWav(2, rate, 16, samples));
  }
  return paths;
}

// What the program does with the same stems and settings: its loader, its engine, its
// snapshot and its writer.
struct InProcess {
  // The state as info prints it, with its closing newline.
  std::string stateJSON;
  Bytes exported;
};
InProcess inProcess(const TempDir& dir, const std::vector<std::string>& stems,
                    const std::string& settingsText) {
  // EXPECT_TRUE is used throughout because gtest's ASSERT macros need a function that returns
  // void.
  InProcess result;
  auto session = audioengine::LoadSession(stems);
  EXPECT_TRUE(session);
  FakeOutput output;
  // A default-constructed stop_token can never be stopped, so the engine is never asked to stop.
  audioengine::Engine engine(std::stop_token{}, output.factory());
  EXPECT_TRUE(engine.LoadSession(&*session));
  auto settings = parseMixSettings(settingsText);
  EXPECT_TRUE(settings);
  EXPECT_TRUE(audioengine::applyTrackSettings(engine, settings->Tracks));
  // The newline matches the one that ends info's line.
  result.stateJSON = audioengine::mixerStateJSONText(engine.State()) + "\n";
  auto snapshot = engine.ExportSnapshot();
  EXPECT_TRUE(snapshot);
  // Written to in-process.wav, replaced on every call and read straight back.
  EXPECT_TRUE(audioengine::WriteMixWAV(dir.file("in-process.wav"), snapshot->SampleRate,
                                       snapshot->Frames, snapshot->Tracks));
  result.exported = audioengine::testing::readBytes(dir.file("in-process.wav"));
  return result;
}

// One entry per stem, in order; gain 2.5 is kept as given, and band keys left out take that band's
// defaults.
const char* kSettings = R"([
  {"gain": 0.7, "low": {"freq": 90, "gainDB": 6, "q": 0.7}, "mid": {"freq": 1500, "gainDB": -4, "q": 2},
   "high": {"freq": 9000, "gainDB": 3}},
  {"muted": true, "gain": 2.5},
  {"gain": 1.4, "mid": {"gainDB": 5}, "high": {"freq": 30000, "gainDB": 40}}
])";

TEST(CorvaneMix, InfoPrintsTheStateThePageReceives) {
  TempDir dir;
  const auto stems = writeStems(dir, 3, 5000);
  audioengine::testing::writeBytes(dir.file("settings.json"),
                                   Bytes(kSettings, kSettings + std::strlen(kSettings)));
  // --settings comes before the stems, which follow in track order.
  const MixRun run =
      runMix(dir, {"info", "--settings", dir.file("settings.json"), stems[0], stems[1], stems[2]});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The whole output must be the engine's state JSON for the same stems and settings.
  EXPECT_EQ(run.out, inProcess(dir, stems, kSettings).stateJSON);

  const auto state = nlohmann::json::parse(run.out);
  EXPECT_EQ(state["sampleRate"], 44100);
  EXPECT_EQ(state["frames"], 5000);
  ASSERT_EQ(state["tracks"].size(), 3u);
  // Tracks get ids from 0 in stem order and keep their path as given.
  EXPECT_EQ(state["tracks"][1]["id"], 1);
  EXPECT_EQ(state["tracks"][1]["name"], "Stem1");
  EXPECT_EQ(state["tracks"][1]["path"], stems[1]);
  EXPECT_EQ(state["tracks"][1]["gain"], 2.5);  // gains go through unclamped
  EXPECT_EQ(state["tracks"][1]["muted"], true);
  EXPECT_EQ(state["tracks"][0]["muted"], false);
}

// Speed and key, from the flags, from a settings object or from a mix file (each flag
// overriding the file's own), render as the window's export at the same speed and key;
// --loop renders the mix's loop as Export Loop does, at 1 and 0 the loop's frames of the
// whole render.
TEST(CorvaneMix, SpeedAndKeyRenderAsTheProgramsExport) {
  TempDir dir;
  const auto stems = writeStems(dir, 2, 5 * 2048 + 77);
  auto session = audioengine::LoadSession(stems);
  ASSERT_TRUE(session);
  FakeOutput output;
  audioengine::Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&*session));
  ASSERT_TRUE(engine.SetGain(0, 0.7));
  ASSERT_TRUE(engine.SetPan(1, 0.3));
  // The loop from frame 1000 to 6000 is FrameRange{1000, 5000}: its first frame and its frame
  // count.
  ASSERT_TRUE(engine.SetLoop(1000, 6000));
  const audioengine::FrameRange loop{1000, 5000};
  // The window's exports of these settings at `tempo`, the whole song or the loop.
  const auto exported = [&](audioengine::TempoSettings tempo, bool loopOnly) {
    // A fresh snapshot of the engine's current settings; the tempo is passed separately, so one
    // state can be rendered at any speed and key.
    auto snapshot = engine.ExportSnapshot();
    EXPECT_TRUE(snapshot);
    const std::string path = dir.file("expected.wav");
    const audioengine::FrameRange range =
        loopOnly ? loop : audioengine::FrameRange{0, snapshot->Frames};
    EXPECT_TRUE(audioengine::WriteMixRangeWAV(path, snapshot->SampleRate, snapshot->Frames, range,
                                              snapshot->Tracks, tempo));
    return audioengine::testing::readBytes(path);
  };
  // Set before the mix file is saved, so the file records speed 0.75 and key -2.
  ASSERT_TRUE(engine.SetTempo({0.75, -2}));
  auto snapshot = engine.ExportSnapshot();
  ASSERT_TRUE(snapshot);
  const std::string mixPath = dir.file("song.corvane-mix.json");
  ASSERT_TRUE(audioengine::saveMixFile(audioengine::mixDocumentOf(*snapshot), mixPath));
  const std::string settings = dir.file("settings.json");
  // The object form of a settings file: speed and key beside the tracks, whose gain and pan match
  // what the engine was given, so the program's render can be compared with the engine's export.
  const std::string text = R"({"speed": 0.75, "key": -2, "tracks": [{"gain": 0.7}, {"pan": 0.3}]})";
  audioengine::testing::writeBytes(settings, Bytes(text.begin(), text.end()));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    audioengine::TempoSettings tempo;
    bool loopOnly;
  };
  // A flag replaces only its own value: --speed 1.5 keeps the settings' key of -2, and "+0" is
  // read as key 0.
  const Case cases[] = {
      {"settings object", {"--settings", settings, stems[0], stems[1]}, {0.75, -2}, false},
      {"a flag over the settings",
       {"--settings", settings, "--speed", "1.5", stems[0], stems[1]},
       {1.5, -2},
       false},
      {"a mix file", {"--mix", mixPath}, {0.75, -2}, false},
      {"the mix's loop", {"--mix", mixPath, "--loop"}, {0.75, -2}, true},
      {"the loop at 1 and 0",
       {"--mix", mixPath, "--loop", "--speed", "1", "--key", "+0"},
       {1, 0},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // -o and its path come before the case's own arguments; each case overwrites the same out.wav.
    std::vector<std::string> args = {"render", "-o", dir.file("out.wav")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const MixRun run = runMix(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(audioengine::testing::readBytes(dir.file("out.wav")) ==
                exported(c.tempo, c.loopOnly));
  }
  // At 1 and 0 the loop is those frames of the whole render, as Export Loop is.
  const Bytes whole = exported({1, 0}, false), looped = exported({1, 0}, true);
  // After the 44-byte headers at 4 bytes a frame, the loop's 5000 frames are bytes 4044 up to
  // 24044 of the whole render.
  EXPECT_TRUE(Bytes(looped.begin() + 44, looped.end()) ==
              Bytes(whole.begin() + 44 + 4 * loop.First,
                    whole.begin() + 44 + 4 * (loop.First + loop.Count)));

  // info says the speed and key on a line of their own, and nothing more at 1 and 0.
  const MixRun info = runMix(dir, {"info", "--mix", mixPath, "--key", "0.5"});
  ASSERT_EQ(info.status, 0) << info.err;
  const std::string second = info.out.substr(info.out.find('\n') + 1);
  EXPECT_EQ(nlohmann::json::parse(second), nlohmann::json::parse(R"({"speed": 0.75, "key": 0.5})"));
  // Stems alone, with no tempo given, print the state line and nothing more.
  const MixRun plain = runMix(dir, {"info", stems[0], stems[1]});
  EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 1);

  // A mix without a loop has none to render.
  ASSERT_TRUE(engine.ClearLoop());
  snapshot = engine.ExportSnapshot();
  ASSERT_TRUE(audioengine::saveMixFile(audioengine::mixDocumentOf(*snapshot), mixPath));
  const MixRun none = runMix(dir, {"render", "--mix", mixPath, "--loop", "-o", dir.file("n.wav")});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "corvane-mix: " + mixPath + " holds no loop to render\n");
}

// info --mix prints the state first, exactly as for the mix without sections, and the
// sections on a last line of their own, after the speed and key when there are those.
TEST(CorvaneMix, InfoListsAMixsSectionsLast) {
  TempDir dir;
  const auto stems = writeStems(dir, 2, 9000);
  audioengine::MixDocument mix;
  mix.SampleRate = 44100;
  mix.Frames = 9000;
  for (const std::string& stem : stems) mix.Tracks.push_back({.Path = stem});
  mix.Tracks[1].Settings.Gain = 0.5;
  const std::string plainPath = dir.file("plain.corvane-mix.json");
  ASSERT_TRUE(audioengine::saveMixFile(mix, plainPath));
  // The quotes in the second name must come back escaped in the JSON line and unchanged after
  // parsing.
  mix.Sections = {{"Intro", 0}, {"Solo \"2\"", 4410}};
  const std::string mixPath = dir.file("song.corvane-mix.json");
  ASSERT_TRUE(audioengine::saveMixFile(mix, mixPath));

  const MixRun plain = runMix(dir, {"info", "--mix", plainPath});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 1);
  // Splits the output at each newline; any text after the last one is dropped.
  const auto lines = [](const std::string& out) {
    std::vector<std::string> split;
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
      split.push_back(out.substr(at, end - at));
    }
    return split;
  };
  const auto sections = nlohmann::json::parse(
      R"({"sections": [{"name": "Intro", "start": 0}, {"name": "Solo \"2\"", "start": 4410}]})");
  const MixRun run = runMix(dir, {"info", "--mix", mixPath});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto printed = lines(run.out);
  ASSERT_EQ(printed.size(), 2u) << run.out;
  // The state line is exactly the plain mix's whole output.
  EXPECT_EQ(printed[0] + "\n", plain.out);
  EXPECT_EQ(nlohmann::json::parse(printed[1]), sections);

  // A key flag puts the speed and key line between the two; it shows speed 1 beside the key from
  // the flag.
  const MixRun keyed = runMix(dir, {"info", "--mix", mixPath, "--key", "1"});
  ASSERT_EQ(keyed.status, 0) << keyed.err;
  const auto three = lines(keyed.out);
  ASSERT_EQ(three.size(), 3u) << keyed.out;
  EXPECT_EQ(nlohmann::json::parse(three[1]), nlohmann::json::parse(R"({"speed": 1, "key": 1})"));
  EXPECT_EQ(nlohmann::json::parse(three[2]), sections);
}

// Stems of every sample format and channel count (tag, channels, bits), `frames` long.
std::vector<std::string> writeMixedFormatStems(const TempDir& dir, std::int64_t frames) {
  // Ten formats, all at 44100 Hz so they can load as one session: tag 1 is integer PCM at 8, 16,
  // 24 or 32 bits and tag 3 is 32-bit float, in mono and stereo.
  const std::vector<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>> formats = {
      {1, 1, 24}, {3, 2, 32}, {1, 2, 8},  {1, 1, 8},  {1, 1, 16},
      {1, 2, 16}, {1, 2, 24}, {1, 1, 32}, {1, 2, 32}, {3, 1, 32}};
  std::vector<std::string> stems;
  std::uint32_t x = 5;
  for (const auto& [tag, channels, bits] : formats) {
    Bytes data;
    for (std::int64_t i = 0; i < frames * channels; ++i) {
      x = x * 1664525u + 1013904223u;
      if (tag == 3) {
        // The state as a signed number times 2^-32 lies in [-0.5, 0.5).
        audioengine::testing::putFloat32(data, static_cast<std::int32_t>(x) * 0x1p-32f);
      } else {
        // The top `bits` bits of the state, written as bits / 8 little-endian bytes.
        audioengine::testing::putLE(data, x >> (32 - bits), bits / 8);
      }
    }
    // Named Mixed0.wav up to Mixed9.wav, after the number of stems already listed.
    stems.push_back(dir.file("Mixed" + std::to_string(stems.size()) + ".wav"));
    audioengine::testing::writeBytes(
        stems.back(),
        audioengine::testing::WavBuilder().fmt(tag, channels, 44100, bits).data(data).bytes());
  }
  return stems;
}

// A render writes the program's export of the same stems and settings, byte for byte:
// whole and partial blocks, every band, gains, mutes, solos and pans, bands past their
// clamps, and stems of every format read block by block. Off a terminal it shows no
// progress. Between the cases: out-of-range bands render as their clamped values, soloing
// two tracks is muting the third and a pan past full right is full right, and settings do
// change the mix.
TEST(CorvaneMix, RenderIsTheProgramsExport) {
  TempDir dir;
  const auto three = writeStems(dir, 3, 3 * 2048 + 5);
  const auto mixed = writeMixedFormatStems(dir, 40000 + 3);
  // stems refers to one of the two vectors above, which outlive the cases.
  struct Case {
    const char* name;
    const std::vector<std::string>& stems;
    std::string settings;
  };
  const Case cases[] = {
      {"every setting", three, kSettings},
      {"no settings", three, "[]"},
      {"bands past their clamps", three,
       R"([{"low": {"freq": 5, "gainDB": 99}}, {}, {"mid": {"q": 100}}])"},
      {"the same bands clamped", three,
       R"([{"low": {"freq": 40, "gainDB": 12}}, {}, {"mid": {"q": 3}}])"},
      {"two soloed", three,
       R"([{"solo": true, "pan": -0.5}, {"solo": true, "pan": 3}, {"gain": 2}])"},
      {"the third muted", three, R"([{"pan": -0.5}, {"pan": 1}, {"gain": 2, "muted": true}])"},
      {"stems of every format", mixed, kSettings},
  };
  std::map<std::string, Bytes> rendered;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Files are named after the case, and names with spaces still reach the program as single
    // arguments through shellQuote.
    const std::string settings = dir.file(std::string(c.name) + ".json");
    const std::string out = dir.file(std::string(c.name) + ".wav");
    audioengine::testing::writeBytes(settings, Bytes(c.settings.begin(), c.settings.end()));
    std::vector<std::string> args = {"render", "--settings", settings, "-o", out};
    args.insert(args.end(), c.stems.begin(), c.stems.end());
    const MixRun run = runMix(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    rendered[c.name] = audioengine::testing::readBytes(out);
    // Each case is checked against the library's own export of the same stems and settings text.
    EXPECT_TRUE(rendered[c.name] == inProcess(dir, c.stems, c.settings).exported);
  }
  // 3 × 2048 + 5 = 6149 frames give 44 + 24596 = 24640 bytes.
  EXPECT_EQ(rendered["every setting"].size(), 44u + 4 * (3 * 2048 + 5));
  EXPECT_TRUE(rendered["bands past their clamps"] == rendered["the same bands clamped"]);
  EXPECT_TRUE(rendered["two soloed"] == rendered["the third muted"]);
  EXPECT_FALSE(rendered["every setting"] == rendered["no settings"]);
  EXPECT_FALSE(rendered["the same bands clamped"] == rendered["no settings"]);
}

TEST(CorvaneMix, ShowsProgressOnlyOnATerminal) {
  TempDir dir;
  const auto stems = writeStems(dir, 2, 100000);
  // Run on a terminal through script so the progress line is shown; both streams then arrive in
  // stdout, which is why a failed status prints run.out.
  const MixRun run = runMix(dir, {"render", "-o", dir.file("out.wav"), stems[0], stems[1]}, true);
  ASSERT_EQ(run.status, 0) << run.out;
  // On the terminal: the line rewritten in place, ending at 100 % and a new line.
  EXPECT_NE(run.out.find("\rcorvane-mix: rendering 100 %"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.back(), '\n');
}

// Mistakes in the command line or the settings file end with status 2, the message and the usage
// text.
TEST(CorvaneMix, UsageErrors) {
  TempDir dir;
  const auto stems = writeStems(dir, 2, 10);
  struct Case {
    std::vector<std::string> args;
    std::string settings;  // written to settings.json when not empty
    std::string message;
  };
  const std::string settingsPath = dir.file("settings.json");
  // Settings-file messages begin with the flag and the path, entries count from 0, and "[{}, {}]"
  // gives two entries for the one stem.
  const std::vector<Case> cases = {
      {{}, "", "no command given"},
      {{"mix", stems[0]}, "", "unknown command \"mix\""},
      {{"info"}, "", "no stems given"},
      {{"render", stems[0]}, "", "render needs -o OUT.wav"},
      {{"render", "-o"}, "", "-o needs a value"},
      {{"render", "-o", "", stems[0]}, "", "-o needs a file name"},
      {{"info", "-o", dir.file("x.wav"), stems[0]}, "", "-o is only for render"},
      {{"info", "--loud", stems[0]}, "", "unknown option \"--loud\""},
      {{"info", "--settings"}, "", "--settings needs a value"},
      {{"info", "--settings", "a", "--settings", "b", stems[0]}, "", "--settings given twice"},
      {{"info", "--settings", settingsPath, stems[0]},
       "3",
       "--settings " + settingsPath +
           ": must be a JSON array with one object per track, or an object holding one as "
           "\"tracks\""},
      {{"info", "--settings", settingsPath, stems[0]},
       "{\"gain\": 1}",
       "--settings " + settingsPath +
           ": has an unknown key \"gain\" (it may hold \"speed\", \"key\" and \"tracks\")"},
      {{"info", "--settings", settingsPath, stems[0]},
       "{\"tracks\": {}}",
       "--settings " + settingsPath +
           ": \"tracks\": must be a JSON array with one object per track, or an object holding "
           "one as \"tracks\""},
      {{"info", "--settings", settingsPath, stems[0]},
       "[1]",
       "--settings " + settingsPath + ": entry 0 must be an object"},
      {{"info", "--settings", settingsPath, stems[0]},
       "[{\"gain\": \"loud\"}]",
       "--settings " + settingsPath + ": entry 0 \"gain\" must be a number"},
      {{"info", "--settings", settingsPath, stems[0]},
       "[{}, {\"muted\": 1}]",
       "--settings " + settingsPath + ": entry 1 \"muted\" must be true or false"},
      {{"info", "--settings", settingsPath, stems[0]},
       "[{\"solo\": \"yes\"}]",
       "--settings " + settingsPath + ": entry 0 \"solo\" must be true or false"},
      {{"info", "--settings", settingsPath, stems[0]},
       "[{\"pan\": \"left\"}]",
       "--settings " + settingsPath + ": entry 0 \"pan\" must be a number"},
      {{"info", "--settings", settingsPath, stems[0]},
       "[{\"low\": 3}]",
       "--settings " + settingsPath + ": entry 0 \"low\" must be an object"},
      {{"info", "--settings", settingsPath, stems[0]},
       "[{\"high\": {\"freq\": null}}]",
       "--settings " + settingsPath + ": entry 0 \"high\".freq must be a number"},
      {{"info", "--settings", settingsPath, stems[0]},
       "[{\"mid\": {\"frq\": 1}}]",
       "--settings " + settingsPath + ": entry 0 \"mid\" has an unknown key \"frq\""},
      {{"info", "--settings", settingsPath, stems[0]},
       "[{\"gian\": 1}]",
       "--settings " + settingsPath + ": entry 0 has an unknown key \"gian\""},
      {{"info", "--settings", settingsPath, stems[0]},
       "[{}, {}]",
       "--settings " + settingsPath + " has 2 entries for 1 stems"},
      // Speed and key: out of their ranges, or no numbers, from the flags or the file.
      {{"info", "--speed", "3", stems[0]}, "", "--speed 3: speed must be from 0.25 to 2"},
      {{"render", "--speed", "0.2", "-o", dir.file("x.wav"), stems[0]},
       "",
       "--speed 0.2: speed must be from 0.25 to 2"},
      {{"play", "--speed", "slow", stems[0]}, "", "--speed slow: speed must be from 0.25 to 2"},
      {{"info", "--key", "13", stems[0]}, "", "--key 13: key must be from -12 to 12 semitones"},
      {{"render", "--key", "-12.5", "-o", dir.file("x.wav"), stems[0]},
       "",
       "--key -12.5: key must be from -12 to 12 semitones"},
      {{"info", "--key", "nan", stems[0]}, "", "--key nan: key must be from -12 to 12 semitones"},
      {{"info", "--speed"}, "", "--speed needs a value"},
      {{"info", "--settings", settingsPath, stems[0]},
       "{\"speed\": 2.5, \"tracks\": []}",
       "--settings " + settingsPath + ": \"speed\": speed must be from 0.25 to 2"},
      {{"info", "--settings", settingsPath, stems[0]},
       "{\"key\": \"up\"}",
       "--settings " + settingsPath + ": \"key\" must be a number"},
      {{"render", "--loop", "-o", dir.file("x.wav"), stems[0]}, "", "--loop needs --mix"},
      {{"play", "--loop", stems[0]}, "", "--loop is only for render"},
  };
  for (const auto& c : cases) {
    // An empty settings field leaves settings.json as the last case wrote it; those cases do not
    // name that file.
    if (!c.settings.empty())
      audioengine::testing::writeBytes(settingsPath, Bytes(c.settings.begin(), c.settings.end()));
    const MixRun run = runMix(dir, c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    // rfind at 0 checks that stderr starts with the message and the usage's first words; the rest
    // of the usage text is not compared.
    EXPECT_EQ(run.err.rfind("corvane-mix: " + c.message + "\nusage: corvane-mix info", 0), 0u)
        << c.message << "\n"
        << run.err;
    EXPECT_EQ(run.out, "") << c.message;
  }

  // "[{" is cut-off JSON; only the start of the message is fixed, since the parser's own detail
  // follows it.
  audioengine::testing::writeBytes(settingsPath, Bytes{'[', '{'});
  const MixRun broken = runMix(dir, {"info", "--settings", settingsPath, stems[0]});
  EXPECT_EQ(broken.status, 2);
  EXPECT_EQ(broken.err.rfind("corvane-mix: --settings " + settingsPath + ": not valid JSON: ", 0),
            0u)
      << broken.err;
}

TEST(CorvaneMix, HelpGoesToStandardOutput) {
  TempDir dir;
  // Help asked with --help, -h or after a command goes to standard output with status 0.
  for (const auto& args : {std::vector<std::string>{"--help"}, {"-h"}, {"render", "--help"}}) {
    const MixRun run = runMix(dir, args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("usage: corvane-mix info", 0), 0u);
    EXPECT_NE(run.out.find("--settings FILE"), std::string::npos);
    EXPECT_EQ(run.err, "");
  }
}

TEST(CorvaneMix, ErrorsAreOneLineAndStatus1) {
  TempDir dir;
  const auto stems = writeStems(dir, 2, 10);
  // 10 stereo frames at 48000 Hz, unlike the 44100 Hz stems.
  audioengine::testing::writeBytes(
      dir.file("fast.wav"),
      audioengine::testing::pcmWav(2, 48000, 16, std::vector<std::int64_t>(20, 0)));
  // Copies of both stems, to show that no failing case wrote into them.
  const Bytes stemBefore = audioengine::testing::readBytes(stems[0]);
  const Bytes secondBefore = audioengine::testing::readBytes(stems[1]);
  // Another name for the second stem: the output is refused by what it is, not its name.
  ASSERT_EQ(::symlink(stems[1].c_str(), dir.file("link.wav").c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Every case is a runtime error: status 1, one line on stderr and nothing on stdout. An output
  // is refused when it is a stem, even under another name through the symlink, or when it is the
  // settings file; a missing folder fails when creating a file in the output's folder, and
  // /dev/full fails at the header.
  const std::vector<Case> cases = {
      {{"info", dir.file("missing.wav")},
       "read " + dir.file("missing.wav") + ": no such file or directory"},
      {{"info", stems[0], dir.file("fast.wav")}, "fast has sample rate 48000, expected 44100"},
      {{"info", "--settings", dir.file("none.json"), stems[0]},
       "settings: read " + dir.file("none.json") + ": no such file or directory"},
      {{"render", "-o", stems[0], stems[1], stems[0]},
       stems[0] + " is one of the stems; choose another output file"},
      {{"render", "-o", dir.file("link.wav"), stems[1]},
       dir.file("link.wav") + " is one of the stems; choose another output file"},
      {{"render", "-o", "/dev/full", stems[0]}, "write wav header: no space left on device"},
      {{"render", "--settings", dir.file("settings.json"), "-o", dir.file("settings.json"),
        stems[0]},
       dir.file("settings.json") + " is the settings file; choose another output file"},
      {{"render", "-o", dir.file("no/dir/out.wav"), stems[0]},
       "create a file in " + dir.file("no/dir/") + ": no such file or directory"},
  };
  // "[{}]" is one entry for the one stem, so the settings-as-output case gets past reading the
  // settings and is refused only for its output.
  audioengine::testing::writeBytes(dir.file("settings.json"), {'[', '{', '}', ']'});
  for (const auto& c : cases) {
    const MixRun run = runMix(dir, c.args);
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.err, "corvane-mix: " + c.message + "\n");
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(audioengine::testing::readBytes(stems[0]) == stemBefore);
  EXPECT_TRUE(audioengine::testing::readBytes(stems[1]) == secondBefore);
  // The settings file still holds what was written, so naming it as the output left it alone.
  EXPECT_EQ(readText(dir.file("settings.json")), "[{}]");
}

// A mix saved from the program's engine renders, with --mix, to the program's export of
// it, and info --mix shows the state the program shows.
TEST(CorvaneMix, MixFileRendersAsTheProgramsExport) {
  TempDir dir;
  const auto stems = writeStems(dir, 3, 3 * 2048 + 5);
  auto session = audioengine::LoadSession(stems);
  ASSERT_TRUE(session);
  FakeOutput output;
  audioengine::Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&*session));
  // A gain, a mid band, a mute, a pan, a clamped low band and a loop, so the mix file carries each
  // kind of setting.
  ASSERT_TRUE(engine.SetGain(0, 0.6));
  ASSERT_TRUE(engine.SetMidPeak(0, 1500, -4, 2));
  ASSERT_TRUE(engine.SetMute(1, true));
  ASSERT_TRUE(engine.SetPan(2, 0.7));
  ASSERT_TRUE(engine.SetLowShelf(2, 5, 99, 0.7));  // clamped in both, recorded as asked
  ASSERT_TRUE(engine.SetLoop(100, 5000));
  auto snapshot = engine.ExportSnapshot();
  ASSERT_TRUE(snapshot);
  // The export of the whole song, without the loop set above, which a render without --loop must
  // match.
  ASSERT_TRUE(audioengine::WriteMixWAV(dir.file("export.wav"), snapshot->SampleRate,
                                       snapshot->Frames, snapshot->Tracks));
  const std::string mixPath = dir.file("song.corvane-mix.json");
  // mixDocumentOf turns the same snapshot into the document saved as the mix file.
  ASSERT_TRUE(audioengine::saveMixFile(audioengine::mixDocumentOf(*snapshot), mixPath));

  const MixRun render = runMix(dir, {"render", "--mix", mixPath, "-o", dir.file("out.wav")});
  ASSERT_EQ(render.status, 0) << render.err;
  EXPECT_TRUE(audioengine::testing::readBytes(dir.file("out.wav")) ==
              audioengine::testing::readBytes(dir.file("export.wav")));

  const MixRun info = runMix(dir, {"info", "--mix", mixPath});
  ASSERT_EQ(info.status, 0) << info.err;
  // Only the state line: this mix has speed 1, key 0 and no sections, so no other line follows.
  EXPECT_EQ(info.out, audioengine::mixerStateJSONText(engine.State()) + "\n");
}

// A mix whose count-in is in the export renders beginning with it, the whole song or the
// loop, as the window's exports of that mix do; a count-in kept out of the export is not
// rendered.
TEST(CorvaneMix, MixWithTheCountInInTheExportRendersIt) {
  TempDir dir;
  const auto stems = writeStems(dir, 2, 4 * 2048 + 3);
  auto session = audioengine::LoadSession(stems);
  ASSERT_TRUE(session);
  FakeOutput output;
  audioengine::Engine engine(std::stop_token{}, output.factory());
  ASSERT_TRUE(engine.LoadSession(&*session));
  ASSERT_TRUE(engine.SetLoop(1000, 6000));
  // The speed of 0.75 and the song tempo of 150 together set the count-in's length.
  ASSERT_TRUE(engine.SetSpeed(0.75));
  const std::string mixPath = dir.file("song.corvane-mix.json");
  for (const bool inExport : {true, false}) {
    SCOPED_TRACE(inExport);
    // Set again on each pass, so only InExport changes between passes.
    ASSERT_TRUE(engine.SetSongTempo(150));
    ASSERT_TRUE(engine.SetCountIn({.On = true, .Beats = 2, .InExport = inExport}));
    auto snapshot = engine.ExportSnapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_TRUE(audioengine::saveMixFile(audioengine::mixDocumentOf(*snapshot), mixPath));
    // exportedCountIn gives the count-in the export includes: with InExport, two beats of
    // beatFrames(150, 0.75, rate) frames each, and none without.
    const audioengine::CountIn countIn = audioengine::exportedCountIn(*snapshot);
    EXPECT_EQ(countIn.frames(),
              inExport ? 2 * audioengine::beatFrames(150, 0.75, snapshot->SampleRate) : 0);
    for (const bool loop : {false, true}) {
      SCOPED_TRACE(loop);
      const audioengine::FrameRange range =
          loop ? audioengine::FrameRange{1000, 5000} : audioengine::FrameRange{0, snapshot->Frames};
      // The expected file starts with that count-in, then the whole song or the loop at the
      // snapshot's tempo.
      ASSERT_TRUE(audioengine::WriteMixRangeWAV(dir.file("export.wav"), snapshot->SampleRate,
                                                snapshot->Frames, range, snapshot->Tracks,
                                                snapshot->Tempo, countIn));
      std::vector<std::string> args = {"render", "--mix", mixPath, "-o", dir.file("out.wav")};
      if (loop) args.push_back("--loop");
      const MixRun render = runMix(dir, args);
      ASSERT_EQ(render.status, 0) << render.err;
      EXPECT_TRUE(audioengine::testing::readBytes(dir.file("out.wav")) ==
                  audioengine::testing::readBytes(dir.file("export.wav")));
    }
  }
}

// Refusals of --mix: misused flags end with status 2, a bad file or stem with status 1, and no
// case writes an output.
TEST(CorvaneMix, MixFileRefusals) {
  TempDir dir;
  const auto stems = writeStems(dir, 2, 4410);
  const std::string mixPath = dir.file("song.corvane-mix.json");
  // Replaces the mix file's whole text.
  const auto writeMix = [&](const std::string& text) {
    audioengine::testing::writeBytes(mixPath, Bytes(text.begin(), text.end()));
  };
  // Track paths are bare file names, and the stems lie beside the mix file; track 1's gain of 2
  // shows that a setting is read.
  const std::string good = R"({"format": "corvane-mix", "version": 1, "sampleRate": 44100,
      "frames": 4410, "tracks": [{"path": "Stem0.wav"}, {"path": "Stem1.wav", "gain": 2}]})";
  writeMix(good);
  // The good file is accepted first, so each refusal below comes from its change alone.
  ASSERT_EQ(runMix(dir, {"info", "--mix", mixPath}).status, 0);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void()> change;
    int status;
    std::string message;
  };
  // The cases run in order and their changes build on one another: "a changed stem" rewrites the
  // stems with 4411 frames, "a missing stem" rewrites them as they were (writeStems always starts
  // from the same seed) and then removes Stem1.wav, and "a stem that is a pipe" makes a FIFO where
  // that file was.
  const std::vector<Case> cases = {
      {"stems beside a mix",
       {"info", "--mix", mixPath, stems[0]},
       [] {},
       2,
       "--mix takes its stems from the mix file"},
      {"settings with a mix",
       {"info", "--mix", mixPath, "--settings", mixPath},
       [] {},
       2,
       "--mix and --settings cannot go together"},
      {"another version",
       {"render", "--mix", mixPath, "-o", dir.file("o.wav")},
       [&] { writeMix(std::string(good).replace(good.find("1,"), 1, "7")); },
       1,
       mixPath +
           ": mix file format version 7 is not supported; this corvane reads versions 1 and 2"},
      {"malformed",
       {"info", "--mix", mixPath},
       [&] { writeMix(good.substr(0, 40)); },
       1,
       mixPath + ": not valid JSON: "},
      {"the mix file as the output",
       {"render", "--mix", mixPath, "-o", mixPath},
       [&] { writeMix(good); },
       1,
       mixPath + " is the mix file; choose another output file"},
      {"a changed stem",
       {"render", "--mix", mixPath, "-o", dir.file("o.wav")},
       [&] {
         writeMix(good);
         writeStems(dir, 2, 4411);
       },
       1,
       "stem " + stems[0] + " has changed since the mix was saved"},
      {"a missing stem",
       {"play", "--mix", mixPath},
       [&] {
         writeStems(dir, 2, 4410);
         std::filesystem::remove(stems[1]);
       },
       1,
       "read " + stems[1]},
      {"a stem that is a pipe",
       {"render", "--mix", mixPath, "-o", dir.file("o.wav")},
       [&] { ASSERT_EQ(::mkfifo(stems[1].c_str(), 0600), 0); },
       1,
       "stem " + stems[1] +
           " is not a regular file: a mix's stems must be files that can be read twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    const MixRun run = runMix(dir, c.args);
    EXPECT_EQ(run.status, c.status);
    // Only the start of the message is fixed; for malformed JSON and for the missing stem the
    // parser's or the system's text follows.
    EXPECT_EQ(run.err.rfind("corvane-mix: " + c.message, 0), 0u) << run.err;
    // No case gets as far as writing o.wav.
    EXPECT_FALSE(std::filesystem::exists(dir.file("o.wav")));
    // When the mix file is named as the output, its text must stay unchanged.
    if (c.args[0] == std::string("render") && c.args.back() == mixPath) {
      EXPECT_EQ(readText(mixPath), good) << "the mix file is kept";
    }
  }
}

// A long stem of silence, written sparse so that making it costs nothing.
std::string writeLongStem(const TempDir& dir, const std::string& name, std::uint32_t dataBytes) {
  Bytes header = audioengine::testing::WavBuilder().fmt(1, 2, 44100, 16).bytes();
  // The data chunk's id and size are written by hand, with no samples after them.
  header.insert(header.end(), {'d', 'a', 't', 'a'});
  audioengine::testing::putLE(header, dataBytes, 4);
  const std::string path = dir.file(name);
  audioengine::testing::writeBytes(path, header);
  // Extending the file with truncate fills the data with zero bytes, the silence the header
  // promises.
  EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(header.size() + dataBytes)), 0);
  return path;
}

// The render's unfinished file beside the output, if there is one.
std::optional<std::filesystem::path> partFile(const TempDir& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().extension() == ".part") return entry.path();
  }
  return std::nullopt;
}

// A render's watcher waits for a stop signal and ends when the render asks it to: a
// signal that came is the one returned, and a stop, requested before or during the wait,
// ends it with 0.
TEST(StopSignals, WaitEndsWithTheSignalOrTheStop) {
  BlockedStopSignals signals;
  // BlockedStopSignals is made first, so the SIGTERM sent to this thread stays pending for
  // waitForSignal instead of ending the test.
  ASSERT_EQ(::pthread_kill(::pthread_self(), SIGTERM), 0);
  const std::stop_source never;
  EXPECT_EQ(signals.waitForSignal(never.get_token()), SIGTERM);

  std::stop_source stopped;
  stopped.request_stop();
  // A stop requested before the call gives 0 without waiting.
  EXPECT_EQ(signals.waitForSignal(stopped.get_token()), 0);

  std::stop_source stop;
  int got = -1;
  std::thread waiter([&] { got = signals.waitForSignal(stop.get_token()); });
  // The pause lets the waiter most likely enter its wait before the stop; either order must end
  // with 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.request_stop();
  waiter.join();
  EXPECT_EQ(got, 0);
}

// Starts `corvane-mix render -o output stems...` with its output streams on /dev/null;
// the child's process id.
pid_t startRender(const std::string& output, const std::vector<std::string>& stems) {
  std::vector<std::string> args = {CORVANE_MIX, "render", "-o", output};
  args.insert(args.end(), stems.begin(), stems.end());
  // argv points into the strings of args and is built before fork, so the child only opens,
  // duplicates and execs.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    // In the child, only stdout and stderr go to /dev/null and standard input stays the test's
    // own; _exit(127) is reached only if execv fails, and ends the child without running the test
    // process's exit handlers.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(CORVANE_MIX, argv.data());
    ::_exit(127);
  }
  return child;
}

// A render that is stopped by a signal, or fails half-way (a stem cut short under it),
// leaves the output that was there before untouched and nothing of its own.
TEST(CorvaneMix, AnUnfinishedRenderLeavesTheOldOutput) {
  struct Case {
    const char* name;
    int signal;  // 0: the stem is cut short instead
    int status;
  };
  // A signal's status is 128 plus its number: SIGINT 2 gives 130, SIGTERM 15 gives 143, SIGHUP 1
  // gives 129 and SIGQUIT 3 gives 131; a render that fails on its own ends with 1.
  const Case cases[] = {{"interrupted", SIGINT, 130},
                        {"terminated", SIGTERM, 143},
                        {"the terminal closed", SIGHUP, 129},
                        {"quit", SIGQUIT, 131},
                        {"a stem cut short", 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Ten minutes of two stems: long enough to be caught under way on any machine.
    const std::vector<std::string> stems = {writeLongStem(dir, "a.wav", 4u * 44100 * 600),
                                            writeLongStem(dir, "b.wav", 4u * 44100 * 600)};
    const std::string output = dir.file("out.wav");
    // The output already exists with these three bytes, which every case must leave in place.
    const Bytes before = {'o', 'l', 'd'};
    audioengine::testing::writeBytes(output, before);
    const pid_t child = startRender(output, stems);
    ASSERT_GE(child, 0);
    bool caught = false;
    // Polls up to 30000 times, a millisecond apart, until the .part file passes 1 MiB.
    for (int wait = 0; wait < 30000 && !caught; ++wait) {
      // The render writes into a .part file beside the output, so the growth of that file shows
      // the render under way.
      const auto part = partFile(dir);
      std::error_code error;
      // The error_code overload keeps a .part file that vanishes between listing and sizing from
      // throwing.
      caught = part && std::filesystem::file_size(*part, error) > (1u << 20);
      if (!caught) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(caught) << "the render was never seen under way";
    if (c.signal != 0) {
      ::kill(child, c.signal);
    } else {
      // Cutting stem b to 1000 bytes under the running render makes a later read of it fail.
      ASSERT_EQ(::truncate(stems[1].c_str(), 1000), 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WIFEXITED: the program exits by itself on each signal, with the status above, rather than
    // being killed by the signal.
    ASSERT_TRUE(WIFEXITED(status));
    // The status is checked only when the render was seen under way; otherwise it may already have
    // finished.
    if (caught) {
      EXPECT_EQ(WEXITSTATUS(status), c.status);
    }
    // The output still holds its three old bytes and no .part file remains, whichever way the
    // render ended.
    EXPECT_TRUE(audioengine::testing::readBytes(output) == before);
    EXPECT_FALSE(partFile(dir).has_value());
  }
}

// A render waiting to open a stem (a pipe whose writer has not come) stops at once on a
// signal, with the signal's status and no file of its own.
TEST(CorvaneMix, ASignalStopsARenderStillOpeningItsStems) {
  TempDir dir;
  const std::string fifo = dir.file("later.wav");
  // Opening a FIFO for reading blocks until a writer opens it, and none ever does here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string output = dir.file("out.wav");
  // The FIFO is the only stem.
  const pid_t child = startRender(output, {fifo});
  ASSERT_GE(child, 0);
  // Whenever the signal comes (before the command blocks it, it ends the process as
  // the signal's own default does), the command ends without waiting for the stem.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::kill(child, SIGINT), 0);
  int status = 0;
  pid_t ended = 0;
  // Polls up to 1000 times, 10 ms apart, for about 10 s.
  for (int wait = 0; wait < 1000 && ended == 0; ++wait) {
    ended = ::waitpid(child, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A child still running is killed and reaped, so it is not left waiting after the test.
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the render was still waiting for its stem 10 s after SIGINT";
  }
  EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 130) ||
              (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT));
  // Neither the output nor a .part file exists, so the render created no file.
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_FALSE(partFile(dir).has_value());
}

}  // namespace
}  // namespace corvane::cli
