#include "cli/mix_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <thread>

#include "audioengine/engine.h"
#include "audioengine/engine_mix.h"
#include "audioengine/mix_renderer.h"
#include "audioengine/output/silent_output.h"
#include "audioengine/session/mix_file.h"
#include "audioengine/session/session_loader.h"
#include "audioengine/session/stem_stream.h"
#include "audioengine/state_json.h"
#include "cli/mix_settings.h"
#include "cli/play_command.h"
#include "cli/stop_signals.h"
#include "support/pending_file.h"
#include "support/system_error.h"
#include "support/text.h"
#include "support/text_file.h"

namespace corvane::cli {

using audioengine::PracticeSettings;
using audioengine::TrackSettings;
using support::Error;
using support::Result;

namespace {

constexpr const char* kHelp =
    "\n"
    "Mixes the stems of one song as Corvane does, without its window.\n"
    "\n"
    "  info     load the stems (track ids 0, 1, 2 ... in the order given), apply the\n"
    "           settings and print the mixer state as JSON, as the window receives it\n"
    "           (at another speed or key than 1 and 0, a second line holds them:\n"
    "           {\"speed\":0.75,\"key\":-2}; a mix's sections follow on a last line:\n"
    "           {\"sections\":[{\"name\":\"Verse 1\",\"start\":48000}]})\n"
    "  render   render the whole mix to OUT.wav (stereo, 16-bit PCM) exactly as\n"
    "           Corvane's export does\n"
    "  play     play the mix through the default sound output from FRAME to the end;\n"
    "           Ctrl-C stops it\n"
    "\n"
    "  --settings FILE  a JSON array with one object per track, in track order; every\n"
    "                   key is optional: \"gain\" (number), \"muted\" and \"solo\" (true\n"
    "                   or false), \"pan\" (-1 left to 1 right), \"low\", \"mid\",\n"
    "                   \"high\" (objects with \"freq\", \"gainDB\", \"q\"; a key left out\n"
    "                   takes the band's default: 120 Hz, 1000 Hz and 8000 Hz, 0 dB,\n"
    "                   q 0.7, 1.2 and 0.7), for example\n"
    "                   [{\"gain\": 0.8, \"low\": {\"freq\": 90, \"gainDB\": 4}}, {\"muted\": "
    "true}]\n"
    "                   Out-of-range band values are clamped as in the window. The\n"
    "                   file may also be an object holding the array as \"tracks\"\n"
    "                   with the speed and key: {\"speed\": 0.75, \"key\": -2,\n"
    "                   \"tracks\": [...]}\n"
    "  --mix FILE       a mix saved by Corvane's Save Mix: its stems, every track's\n"
    "                   settings, its loop (play repeats the loop while looping is\n"
    "                   on, until Ctrl-C), its speed and key, its sections (info\n"
    "                   lists them), its count-in (render begins with it when it is\n"
    "                   in the export) and speed trainer; no STEM.wav and no\n"
    "                   --settings with it\n"
    "  -o OUT.wav       the file to write (render only); an existing file is replaced\n"
    "                   once the mix is complete, keeping its permissions; one of the\n"
    "                   command's own input files is refused\n"
    "  --speed FACTOR   play or render the mix at FACTOR times its speed, its pitch\n"
    "                   kept: 0.25 to 2 (default 1)\n"
    "  --key SEMITONES  move the mix's pitch by SEMITONES, its speed kept: -12 to 12,\n"
    "                   fractions allowed (default 0); both override the settings or\n"
    "                   mix file's own. A stretched render lasts the song's length\n"
    "                   divided by the speed, and a tenth of a second more for the\n"
    "                   stretcher's tail\n"
    "  --loop           render only the mix file's loop, as Corvane's Export Loop does\n"
    "                   (render with --mix only)\n"
    "  --from FRAME     the frame to start playing at (play only; default 0)\n"
    "  -h, --help       print this help\n"
    "\n"
    "Exit status: 0 on success, 1 on an error, 2 on a usage error; play or render\n"
    "stopped by SIGINT, SIGTERM, SIGHUP or SIGQUIT exits with 128 + the signal's number\n"
    "(130 for Ctrl-C; a stopped render leaves OUT.wav as it was).\n";

struct Options {
  std::string command;
  std::optional<std::string> settingsPath;
  std::optional<std::string> mixPath;
  std::optional<std::string> output;
  std::optional<std::string> from;
  std::optional<std::string> speed;
  std::optional<std::string> key;
  bool loop = false;
  std::vector<std::string> stems;
  bool help = false;
};

// The number a --speed or --key value gives, or NaN for text that is not one (the range's
// check refuses both alike). A leading "+" is taken, as in "--key +2".
double flagNumber(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || stop != end) return std::nan("");
  return value;
}

// The speed and key of the command: those of its mix or settings file, each overridden
// by its flag; a flag out of range is a usage error naming the range.
Result<audioengine::TempoSettings> commandTempo(const Options& options,
                                                audioengine::TempoSettings fromFile) {
  audioengine::TempoSettings tempo = fromFile;
  if (options.speed) {
    tempo.Speed = flagNumber(*options.speed);
    if (auto valid = audioengine::checkSpeed(tempo.Speed); !valid) {
      return support::fail("--speed " + *options.speed + ": " + valid.error().message());
    }
  }
  if (options.key) {
    tempo.Key = flagNumber(*options.key);
    if (auto valid = audioengine::checkKey(tempo.Key); !valid) {
      return support::fail("--key " + *options.key + ": " + valid.error().message());
    }
  }
  return tempo;
}

// The command line, or the usage error that it holds.
Result<Options> parseArgs(const std::vector<std::string>& args) {
  Options options;
  if (args.empty()) return support::fail("no command given");
  if (args[0] == "--help" || args[0] == "-h") {
    options.help = true;
    return options;
  }
  options.command = args[0];
  if (options.command != "info" && options.command != "render" && options.command != "play") {
    return support::fail("unknown command " + support::quote(options.command));
  }
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::optional<std::string>& into) -> support::Status {
      if (into) return support::fail(arg + " given twice");
      if (i + 1 >= args.size()) return support::fail(arg + " needs a value");
      into = args[++i];
      return {};
    };
    if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
      options.stems.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--settings") {
      if (auto status = value(options.settingsPath); !status) return support::fail(status.error());
    } else if (arg == "--mix") {
      if (auto status = value(options.mixPath); !status) return support::fail(status.error());
    } else if (arg == "-o") {
      if (options.command != "render") return support::fail("-o is only for render");
      if (auto status = value(options.output); !status) return support::fail(status.error());
    } else if (arg == "--from") {
      if (options.command != "play") return support::fail("--from is only for play");
      if (auto status = value(options.from); !status) return support::fail(status.error());
    } else if (arg == "--speed") {
      if (auto status = value(options.speed); !status) return support::fail(status.error());
    } else if (arg == "--key") {
      if (auto status = value(options.key); !status) return support::fail(status.error());
    } else if (arg == "--loop") {
      if (options.command != "render") return support::fail("--loop is only for render");
      options.loop = true;
    } else {
      return support::fail("unknown option " + support::quote(arg));
    }
  }
  if (options.help) return options;
  if (options.command == "render" && !options.output)
    return support::fail("render needs -o OUT.wav");
  if (options.output && options.output->empty()) return support::fail("-o needs a file name");
  if (options.loop && !options.mixPath) return support::fail("--loop needs --mix");
  if (options.mixPath) {
    if (options.settingsPath) return support::fail("--mix and --settings cannot go together");
    if (!options.stems.empty()) return support::fail("--mix takes its stems from the mix file");
    return options;
  }
  if (options.stems.empty()) return support::fail("no stems given");
  return options;
}

// What `output` is among the command's own files, if it is one (a stem, the settings or
// the mix file): rendering over it would destroy it.
std::optional<std::string> inputAt(const std::string& output, const std::vector<std::string>& stems,
                                   const Options& options) {
  struct stat out {};
  if (::stat(output.c_str(), &out) != 0) return std::nullopt;
  const auto same = [&](const std::string& path) {
    struct stat in {};
    return ::stat(path.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
  };
  for (const std::string& stem : stems) {
    if (same(stem)) return "one of the stems";
  }
  if (options.settingsPath && same(*options.settingsPath)) return "the settings file";
  if (options.mixPath && same(*options.mixPath)) return "the mix file";
  return std::nullopt;
}

// Rewrites one line on the terminal with the share of the mix written so far.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, std::int64_t frames, bool enabled)
      : err_(err), frames_(frames), enabled_(enabled) {}
  ~ProgressLine() { finish(); }

  void update(std::int64_t written) {
    if (!enabled_ || frames_ <= 0) return;
    const std::int64_t percent = written * 100 / frames_;
    if (percent == shown_) return;
    shown_ = percent;
    err_ << "\rcorvane-mix: rendering " << std::setw(3) << percent << " %" << std::flush;
  }
  // Ends the line, so that what follows starts on a line of its own.
  void finish() {
    if (shown_ >= 0) err_ << "\n" << std::flush;
    shown_ = -1;
  }

 private:
  std::ostream& err_;
  std::int64_t frames_;
  bool enabled_;
  std::int64_t shown_ = -1;
};

int reportFailure(std::ostream& err, const Error& error) {
  err << "corvane-mix: " << error.message() << "\n";
  return kExitError;
}

// Streams the stems through the renderer: the settings go straight into the tracks'
// sections, and each stem is read and decoded block by block as the mix is written, so
// the memory taken does not grow with the stems' length. The mix goes to a file beside
// the output that replaces it only when complete: a failed or interrupted render leaves
// the earlier file as it was and nothing of its own.
int render(const Options& options, const std::vector<TrackSettings>& settings,
           const audioengine::TempoSettings& tempo,
           const std::optional<audioengine::LoopState>& loop,
           const audioengine::PracticeSettings& practice, std::ostream& err, bool errIsTerminal) {
  // Before any thread starts, so the render's threads never take the signals.
  BlockedStopSignals signals;
  // A signal ends the process at once, from the first moment (opening a stem can wait on
  // a pipe), the unfinished file removed first; once the file is in place the render is
  // done and the signal is left to the end of it. The watcher ends as soon as it is asked
  // to, so the render's end is not held up by it.
  std::mutex pendingMutex;
  std::optional<support::PendingFile> pending;
  std::jthread watcher([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      const int signal = signals.waitForSignal(stop);
      if (signal == 0) continue;
      std::lock_guard lock(pendingMutex);
      if (pending && pending->abandon()) continue;
      // The progress line, if any, ends before the shell's prompt comes.
      if (errIsTerminal) {
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, "\n", 1);
      }
      std::_Exit(exitStatusOfSignal(signal));
    }
  });
  auto streams = audioengine::OpenStemStreams(options.stems);
  if (!streams) return reportFailure(err, streams.error());
  std::vector<audioengine::RenderTrack> tracks;
  for (std::size_t i = 0; i < streams->Sources.size(); ++i) {
    tracks.push_back(audioengine::renderTrackOf(streams->Sources[i].get(),
                                                i < settings.size() ? settings[i] : TrackSettings{},
                                                streams->SampleRate));
  }
  {
    std::lock_guard lock(pendingMutex);
    auto created = support::PendingFile::create(*options.output);
    if (!created) return reportFailure(err, created.error());
    pending.emplace(std::move(*created));
  }
  // The whole song, or the loop alone as the window's Export Loop writes it.
  const audioengine::FrameRange range =
      loop ? audioengine::FrameRange{loop->Start, loop->End - loop->Start}
           : audioengine::FrameRange{0, streams->Frames};
  // A mix whose count-in is in the export begins with it, as the window's exports do.
  const audioengine::CountIn countIn =
      audioengine::exportedCountIn(practice, tempo.Speed, streams->SampleRate);
  ProgressLine progress(
      err, countIn.frames() + audioengine::renderedLength(range.Count, tempo, streams->SampleRate),
      errIsTerminal);
  auto written = audioengine::renderMixRangeWAV(
      pending->path(), streams->SampleRate, streams->Frames, range, tracks,
      [&](std::int64_t frames) { progress.update(frames); }, {}, tempo, countIn);
  progress.finish();
  if (written) written = pending->commit();
  watcher.request_stop();
  watcher.join();
  if (!written) return reportFailure(err, written.error());
  return kExitOK;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        bool errIsTerminal) {
  auto usageError = [&](const std::string& message) {
    err << "corvane-mix: " << message << "\n" << kUsage;
    return kExitUsage;
  };
  auto failure = [&](const Error& error) { return reportFailure(err, error); };

  auto options = parseArgs(args);
  if (!options) return usageError(options.error().message());
  if (options->help) {
    out << kUsage << kHelp << std::flush;
    return out ? kExitOK : failure(Error("write standard output failed"));
  }

  std::vector<TrackSettings> settings;
  audioengine::TempoSettings fileTempo;
  if (options->settingsPath) {
    auto text = support::readTextFile(*options->settingsPath, audioengine::kMixFileLimit);
    if (!text) return failure(Error::wrap("settings", text.error()));
    auto parsed = parseMixSettings(*text);
    if (!parsed)
      return usageError("--settings " + *options->settingsPath + ": " + parsed.error().message());
    if (parsed->Tracks.size() > options->stems.size()) {
      return usageError("--settings " + *options->settingsPath + " has " +
                        std::to_string(parsed->Tracks.size()) + " entries for " +
                        std::to_string(options->stems.size()) + " stems");
    }
    settings = std::move(parsed->Tracks);
    fileTempo = parsed->Tempo;
  }
  // A mix file names the stems and holds every setting; they are checked against what it
  // recorded before anything is rendered or played.
  std::optional<audioengine::MixDocument> mix;
  if (options->mixPath) {
    auto read = audioengine::readMixFile(*options->mixPath);
    if (!read) return failure(read.error());
    if (auto status = audioengine::checkMixStems(*read); !status) return failure(status.error());
    options->stems = audioengine::mixStemPaths(*read);
    settings.clear();
    for (const audioengine::MixTrack& track : read->Tracks) settings.push_back(track.Settings);
    fileTempo = read->Tempo;
    mix = std::move(*read);
  }
  auto tempo = commandTempo(*options, fileTempo);
  if (!tempo) return usageError(tempo.error().message());
  std::optional<audioengine::LoopState> loop;
  if (options->loop) {
    if (!mix->Loop.isSet()) return failure(Error(*options->mixPath + " holds no loop to render"));
    loop = mix->Loop;
  }
  if (options->output) {
    if (const auto input = inputAt(*options->output, options->stems, *options)) {
      return failure(Error(*options->output + " is " + *input + "; choose another output file"));
    }
  }

  if (options->command == "play") {
    auto from = parseFromFrame(options->from);
    if (!from) return usageError(from.error().message());
    return runPlay(
        PlayRequest{options->stems, std::move(settings), *from, mix ? &*mix : nullptr, *tempo}, err,
        errIsTerminal);
  }

  if (options->command == "render") {
    return render(*options, settings, *tempo, loop, mix ? mix->Practice : PracticeSettings{}, err,
                  errIsTerminal);
  }

  auto session = audioengine::LoadSession(options->stems);
  if (!session) return failure(session.error());
  audioengine::Engine engine(std::stop_token{}, audioengine::silentOutputFactory());
  if (auto status = engine.LoadSession(&*session); !status) return failure(status.error());
  if (auto status = mix ? audioengine::applyMix(engine, *mix)
                        : audioengine::applyTrackSettings(engine, settings);
      !status) {
    return failure(status.error());
  }
  if (auto status = engine.SetTempo(*tempo); !status) return failure(status.error());
  out << audioengine::mixerStateJSONText(engine.State()) << "\n";
  // The state has no speed or key (the window asks for them apart): a mix played at
  // another speed or key says so on a line of its own, as the window receives them.
  if (!tempo->isOriginal()) out << audioengine::tempoJSONText(*tempo) << "\n";
  // A mix's sections, last, on a line of their own as the window receives them.
  if (mix && !mix->Sections.empty()) out << audioengine::sectionsJSONText(mix->Sections) << "\n";
  out << std::flush;
  engine.Close();
  return out ? kExitOK : failure(Error("write standard output failed"));
}

}  // namespace

int runMix(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           bool errIsTerminal) {
  try {
    return run(args, out, err, errIsTerminal);
  } catch (const std::bad_alloc&) {
    err << "corvane-mix: " << support::systemError(ENOMEM).message() << "\n";
  } catch (const std::exception& error) {
    err << "corvane-mix: " << error.what() << "\n";
  }
  return kExitError;
}

}  // namespace corvane::cli
