/*
 * Implements the mixer service that the page drives the mixer through. Most control calls go
 * through control or command, which send one engine command and then answer with the engine's
 * state or levels; asJSON turns a state into the page's JSON. Loads decode files on the calling
 * thread and then hand the session to the engine under the sections' lock. Exports are tracked in
 * a set, so shutdown can wait briefly and then remove files that are still unfinished. startup
 * creates the engine, releases any OpenPaths callers waiting on engineReady_, starts the
 * level-push thread when an emitter exists, and loads the startup stems; shutdown undoes this in
 * reverse order.
 */
#include "app/mixer_service.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#include "audioengine/mix_export.h"
#include "audioengine/session/session_loader.h"
#include "audioengine/state_json.h"
#include "support/file_descriptor.h"
#include "support/log.h"
#include "support/text.h"

namespace corvane::app {

using audioengine::Engine;
using audioengine::MixerState;
using support::Result;
using support::Status;

namespace {

// The event name that OpenPaths emits with its outcome, whether it succeeded or failed.
constexpr std::string_view kOpenedEvent = "stems-opened";
// How long closing lets an export being written finish before its file is removed.
constexpr auto kExportGrace = std::chrono::milliseconds(1200);

// Only the last path component is judged, lowercased, so "Take.WAV" passes. The length checks
// refuse a bare ".wav" (size 4) or ".wave" (size 5) that has no name before the extension; a path
// with no slash is judged whole.
bool hasWavName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
  return (name.size() > 4 && name.ends_with(".wav")) ||
         (name.size() > 5 && name.ends_with(".wave"));
}

// A multi-select open dialog limited to WAV names; an empty `folder` leaves the starting place to
// the toolkit.
shell::OpenFileDialogOptions loadDialog(std::string folder) {
  return {.title = "Load WAV stems",
          .message = "Select stems to load into the mixer",
          .allowMultiple = true,
          .folder = std::move(folder),
          .filters = {{.displayName = "WAV files", .pattern = "*.wav;*.wave"}}};
}

// A save dialog that proposes mixdown.wav in `folder` and lets the user create directories.
shell::SaveFileDialogOptions exportDialog(std::string folder) {
  return {.title = "",
          .message = "Choose where to save the rendered mix",
          .buttonText = "Export",
          .suggestedName = "mixdown.wav",
          .folder = std::move(folder),
          .canCreateDirectories = true,
          .filters = {{.displayName = "WAV files", .pattern = "*.wav"}}};
}

// Passes an error through untouched and otherwise converts the report with levelsJSON; solo and
// pan use it because they answer levels rather than state.
Result<shell::Json> levelsResult(Result<audioengine::LevelReport> report) {
  if (!report) return std::unexpected(std::move(report.error()));
  return levelsJSON(*report);
}

}  // namespace

shell::Json levelsJSON(const audioengine::LevelReport& report) {
  shell::Json tracks = shell::Json::array();
  for (const audioengine::TrackLevel& track : report.Tracks) {
    tracks.push_back(
        {{"id", track.ID}, {"level", track.Peak}, {"solo", track.Soloed}, {"pan", track.Pan}});
  }
  return {{"master", report.Master}, {"clip", report.Clip}, {"tracks", std::move(tracks)}};
}

Result<shell::JsonText> MixerService::asJSON(Result<MixerState> state) {
  // Runs before the result is checked, so a speed change made by the trainer reaches the page with
  // every state answer, even a failed one.
  tellTrainerMoves();
  if (!state) return std::unexpected(std::move(state.error()));
  return shell::JsonText{stateWriter_.write(*state)};
}

MixerService::MixerService(audioengine::OutputFactory makeOutput, int playErrorFd)
    : makeOutput_(std::move(makeOutput)), playErrorFd_(playErrorFd) {}

MixerService::~MixerService() = default;

std::string MixerService::name() const {
  return "main.MixerService";
}

Status MixerService::startup(std::stop_token stop) {
  // A second startup keeps the existing engine and does nothing more.
  if (engine_) return {};
  try {
    // Allocation failures and system errors from building the engine become a failed Status
    // instead of escaping as exceptions.
    engine_ = std::make_unique<Engine>(std::move(stop), makeOutput_);
  } catch (const std::bad_alloc&) {
    return support::fail("start the audio engine: out of memory");
  } catch (const std::system_error& error) {
    return support::fail(std::string("start the audio engine: ") + error.what());
  }
  // Set only after engine_ is assigned and then notified, so a thread woken in OpenPaths finds the
  // engine; an atomic wait needs both the store and the notify_all.
  engineReady_ = true;
  engineReady_.notify_all();
  // pushLevels emits without checking for an emitter, so the thread starts only when setEvents ran
  // before startup.
  if (events_ != nullptr)
    levelPush_ = std::jthread([this](std::stop_token stop) { pushLevels(stop); });
  // The page's first state call waits for this hook, so it finds these stems loaded.
  if (!startupPaths_.empty()) OpenPaths(startupPaths_, false);
  return {};
}

// Exports are settled first. The push thread is then stopped and joined before the engine closes,
// because that thread reads engine_ on every pass.
void MixerService::shutdown() {
  settleExports();
  if (levelPush_.joinable()) {
    levelPush_.request_stop();
    levelPush_.join();
  }
  if (engine_) engine_->Close();
}

void MixerService::settleExports() {
  std::unique_lock lock(exportsMutex_);
  // Set under the lock, so from here on writeExport refuses new files with "the application is
  // closing".
  closing_ = true;
  // Waits at most 1.2 seconds and is woken each time writeExport drops a path; it returns early
  // once the set is empty.
  exportsChanged_.wait_for(lock, kExportGrace, [&] { return exports_.empty(); });
  // Whatever is still listed after the wait counts as unfinished; a failed unlink is ignored, and
  // only removals that succeed are logged.
  for (const std::string& path : exports_) {
    // The writer may go on a moment longer, into a file that no longer has a name.
    if (::unlink(path.c_str()) == 0) {
      support::logLine("mixer: removed the unfinished export " + support::quote(path));
    }
  }
  // Cleared so that a late writer's find comes up empty; closing_ stays set.
  exports_.clear();
}

// Without an engine the page gets an empty default state rather than an error.
MixerState MixerService::GetState() const {
  return engine_ ? engine_->State() : MixerState{};
}

// Copies the whole state only to read the first track's path; the result is empty when there are
// no tracks.
std::string MixerService::firstStemPath() const {
  const MixerState state = GetState();
  return state.Tracks.empty() ? std::string() : state.Tracks.front().Path;
}

Result<MixerState> MixerService::LoadStems() {
  // Only the dialogs are checked here; loadPaths checks the engine.
  if (app_ == nullptr) return support::fail(kNotInitialised);
  // The dialog opens beside the loaded session's first stem.
  auto paths = app_->openFiles(loadDialog(sessionFolder(firstStemPath())));
  if (!paths) return std::unexpected(std::move(paths.error()));
  // An empty selection leaves everything as it was and answers the current state, with no error.
  if (paths->empty()) return GetState();

  return loadPaths(*paths);
}

Result<MixerState> MixerService::loadPaths(const std::vector<std::string>& paths) {
  if (!engine_) return support::fail(kNotInitialised);
  // Decoded here, on the calling worker thread: the engine hears of the new session only
  // once every file has been read, so a bad file leaves the current one playing.
  auto session = audioengine::LoadSession(paths);
  if (!session) return std::unexpected(std::move(session.error()));
  // Locked only after decoding, so slow file reads never hold up other calls that take the
  // sections' lock.
  std::lock_guard lock(sectionsMutex_);
  return control([&](Engine& engine) -> Status {
    auto loaded = engine.LoadSession(&*session);
    // Sections are cleared only when the engine accepts the session; a refused load keeps the old
    // song's sections.
    if (loaded) sections_.clear();
    return loaded;
  });
}

void MixerService::OpenPaths(const std::vector<std::string>& paths, bool onlyWavNames) {
  // Blocks until startup sets engineReady_, so paths from a drop or the command line that arrive
  // early still load.
  engineReady_.wait(false);
  // Starts as an error, so an empty list reports "no stems to load" instead of quietly loading
  // nothing.
  Result<MixerState> state = support::fail("no stems to load");
  // The first path without a WAV name. For example, with onlyWavNames set, [a.wav, notes.txt] is
  // refused by naming notes.txt, and nothing is loaded.
  const auto notWav =
      std::ranges::find_if(paths, [](const std::string& p) { return !hasWavName(p); });
  if (onlyWavNames && notWav != paths.end()) {
    state = support::fail("only WAV stems can be loaded: " + support::quote(*notWav) +
                          " is not a .wav or .wave file");
  } else if (!paths.empty()) {
    state = loadPaths(paths);
  }
  // Failures are logged as well as sent, since without an emitter the log is their only trace.
  if (!state) support::logLine("mixer: cannot load the stems: " + state.error().message());
  if (events_ == nullptr) return;
  shell::Json payload = shell::Json::object();
  if (state) {
    // Serialised by the same writer as the method answers and then parsed back, so the event's
    // state has the same shape as GetState's.
    payload["state"] = shell::Json::parse(stateWriter_.write(*state));
  } else {
    payload["error"] = state.error().message();
  }
  events_->emit(kOpenedEvent, payload);
}

Result<MixerState> MixerService::Play() {
  Result<MixerState> state = control([&](Engine& engine) {
    Status reply = engine.Play();
    // One write for the whole line, so it never interleaves with other output; if
    // nobody takes it, the page still gets the error.
    if (!reply) {
      const std::string line = "err " + reply.error().message() + "\n";
      (void)support::writeFull(playErrorFd_, line.data(), line.size());
    }
    return reply;
  });
  // Only a successful Play wakes the push thread, which then starts a fresh period of readings.
  if (state) wakeLevelPush();
  return state;
}

Result<MixerState> MixerService::Pause() {
  return control([&](Engine& engine) { return engine.Pause(); });
}

Result<MixerState> MixerService::Stop() {
  return control([&](Engine& engine) { return engine.Stop(); });
}

// The frame goes to the engine unchecked; the engine decides how to handle it.
Result<MixerState> MixerService::Seek(std::int64_t frame) {
  return control([&](Engine& engine) { return engine.Seek(frame); });
}

Result<MixerState> MixerService::SetTrackMute(std::int64_t trackID, bool muted) {
  return control([&](Engine& engine) { return engine.SetMute(trackID, muted); });
}

Result<MixerState> MixerService::SetTrackGain(std::int64_t trackID, double gain) {
  return control([&](Engine& engine) { return engine.SetGain(trackID, gain); });
}

// The three band setters share one shape: a frequency, a gain in decibels and a q, passed straight
// to the matching engine setter.
Result<MixerState> MixerService::SetLowShelf(std::int64_t trackID, double freq, double gainDB,
                                             double q) {
  return control([&](Engine& engine) { return engine.SetLowShelf(trackID, freq, gainDB, q); });
}

Result<MixerState> MixerService::SetMidPeak(std::int64_t trackID, double freq, double gainDB,
                                            double q) {
  return control([&](Engine& engine) { return engine.SetMidPeak(trackID, freq, gainDB, q); });
}

Result<MixerState> MixerService::SetHighShelf(std::int64_t trackID, double freq, double gainDB,
                                              double q) {
  return control([&](Engine& engine) { return engine.SetHighShelf(trackID, freq, gainDB, q); });
}

std::string sessionFolder(const std::string& firstStem) {
  if (firstStem.empty()) return {};
  // The toolkit wants a full path; a stem named from the command line may be relative.
  std::error_code error;
  // The error_code overload keeps a failure from throwing, and the dialog then opens without a
  // folder. For example, with /work as the current directory, "stems/bass.wav" gives /work/stems.
  const auto stem = std::filesystem::absolute(firstStem, error);
  return error ? std::string() : stem.parent_path().string();
}

Result<std::string> MixerService::ExportMix() {
  if (app_ == nullptr || !engine_) return support::fail(kNotInitialised);
  // Taken before the dialog opens: what the user hears when pressing Export is what gets
  // written, whatever changes while the dialog is open.
  auto snapshot = engine_->ExportSnapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  // Zero frames or no tracks means nothing is loaded, so the dialog never opens.
  if (snapshot->Frames == 0 || snapshot->Tracks.empty()) {
    return support::fail("load stems before exporting");
  }
  // The folder comes from the snapshot's first stem rather than the live session's, which keeps it
  // consistent with what will be written.
  auto path = app_->saveFile(exportDialog(sessionFolder(snapshot->Tracks.front().Path)));
  if (!path) return std::unexpected(std::move(path.error()));
  // An empty path passes through without anything being written.
  if (path->empty()) return std::string();
  // The lambda holds the snapshot by reference, which works because writeExport calls it before
  // returning.
  return writeExport(std::move(*path), [&](const std::string& to) {
    // The count-in is derived from the snapshot by exportedCountIn.
    return audioengine::WriteMixWAV(to, snapshot->SampleRate, snapshot->Frames, snapshot->Tracks,
                                    {}, {}, snapshot->Tempo,
                                    audioengine::exportedCountIn(*snapshot));
  });
}

// The file is known as being written until `write` returns, so that closing the window
// meanwhile removes it rather than leave half a file behind.
Result<std::string> MixerService::writeExport(
    std::string path, const std::function<support::Status(const std::string&)>& write) {
  {
    std::lock_guard lock(exportsMutex_);
    // Checked under the same lock that settleExports sets it under, so an export either registers
    // before shutdown looks at the set or is refused.
    if (closing_) return support::fail("the application is closing");
    // A multiset, so two exports to one path each hold an entry, and the path stays listed until
    // both have ended.
    exports_.insert(path);
  }
  // Runs without the lock, so a long render never blocks the wait in settleExports.
  auto written = write(path);
  {
    std::lock_guard lock(exportsMutex_);
    // The iterator form of erase removes a single entry, leaving a concurrent export to the same
    // path still listed.
    if (const auto entry = exports_.find(path); entry != exports_.end()) exports_.erase(entry);
    // Wakes settleExports, whose predicate checks again whether the set is empty.
    exportsChanged_.notify_all();
  }
  if (!written) return std::unexpected(std::move(written.error()));
  return path;
}

// Solo and pan answer levels rather than state, so command reads Engine::Levels after the change.
Result<audioengine::LevelReport> MixerService::SetTrackSolo(std::int64_t trackID, bool soloed) {
  return command([&](Engine& engine) { return engine.SetSolo(trackID, soloed); }, &Engine::Levels);
}

Result<audioengine::LevelReport> MixerService::SetTrackPan(std::int64_t trackID, double pan) {
  return command([&](Engine& engine) { return engine.SetPan(trackID, pan); }, &Engine::Levels);
}

// Without an engine this is a silent default report.
audioengine::LevelReport MixerService::GetLevels() const {
  return engine_ ? engine_->Levels() : audioengine::LevelReport{};
}

// Without an engine nothing is reset, and the silent report comes back.
audioengine::LevelReport MixerService::ResetClip() {
  if (engine_) engine_->ResetClip();
  return GetLevels();
}

std::vector<shell::Method> MixerService::methods() {
  using shell::ArgKind;
  const shell::MethodParam trackID{"trackID", ArgKind::Integer};
  // Every band method takes trackID, freq, gainDB and q in this order, which matches the
  // real(args, 1..3) reads below.
  const std::vector<shell::MethodParam> band = {
      trackID, {"freq", ArgKind::Number}, {"gainDB", ArgKind::Number}, {"q", ArgKind::Number}};
  // The shell has checked every argument against these kinds before a call arrives.
  const auto id = [](const shell::Json& args) { return args[0].get<std::int64_t>(); };
  // Reads argument i as a double; index 0 is the track id for every method that uses `id`.
  const auto real = [](const shell::Json& args, std::size_t i) { return args[i].get<double>(); };
  // Entries without onWindowThread run on a worker thread, where dialogs may wait and loads
  // decode.
  std::vector<shell::Method> list = {
      // Polled twenty times a second while playing; reads the engine's state under its
      // short lock and never waits.
      {.name = "GetState",
       .body =
           [this](const shell::Json&) {
             // Stamps the poll time that pageIsPolling checks before the push thread sends levels.
             notePagePoll();
             return asJSON(GetState());
           },
       .onWindowThread = true},
      {.name = "LoadStems", .body = [this](const shell::Json&) { return asJSON(LoadStems()); }},
      {.name = "Play", .body = [this](const shell::Json&) { return asJSON(Play()); }},
      {.name = "Pause", .body = [this](const shell::Json&) { return asJSON(Pause()); }},
      {.name = "Stop", .body = [this](const shell::Json&) { return asJSON(Stop()); }},
      {.name = "Seek",
       .params = {{"frame", ArgKind::Integer}},
       .body =
           [this](const shell::Json& args) { return asJSON(Seek(args[0].get<std::int64_t>())); }},
      {.name = "SetTrackMute",
       .params = {trackID, {"muted", ArgKind::Boolean}},
       .body =
           [this, id](const shell::Json& args) {
             return asJSON(SetTrackMute(id(args), args[1].get<bool>()));
           }},
      {.name = "SetTrackGain",
       .params = {trackID, {"gain", ArgKind::Number}},
       .body =
           [this, id, real](const shell::Json& args) {
             return asJSON(SetTrackGain(id(args), real(args, 1)));
           }},
      {.name = "SetLowShelf",
       .params = band,
       .body =
           [this, id, real](const shell::Json& args) {
             return asJSON(SetLowShelf(id(args), real(args, 1), real(args, 2), real(args, 3)));
           }},
      {.name = "SetMidPeak",
       .params = band,
       .body =
           [this, id, real](const shell::Json& args) {
             return asJSON(SetMidPeak(id(args), real(args, 1), real(args, 2), real(args, 3)));
           }},
      {.name = "SetHighShelf",
       .params = band,
       .body =
           [this, id, real](const shell::Json& args) {
             return asJSON(SetHighShelf(id(args), real(args, 1), real(args, 2), real(args, 3)));
           }},
      {.name = "SetTrackSolo",
       .params = {trackID, {"soloed", ArgKind::Boolean}},
       .body =
           [this, id](const shell::Json& args) {
             // Solo and pan go through levelsResult instead of asJSON, so tellTrainerMoves does
             // not run for them.
             return levelsResult(SetTrackSolo(id(args), args[1].get<bool>()));
           }},
      {.name = "SetTrackPan",
       .params = {trackID, {"pan", ArgKind::Number}},
       .body =
           [this, id, real](const shell::Json& args) {
             return levelsResult(SetTrackPan(id(args), real(args, 1)));
           }},
      // Polled while playing, as GetState is; reads under short locks and never waits.
      {.name = "GetLevels",
       .body = [this](const shell::Json&) { return levelsJSON(GetLevels()); },
       .onWindowThread = true},
      {.name = "ResetClip",
       .body = [this](const shell::Json&) { return levelsJSON(ResetClip()); },
       .onWindowThread = true},
      {.name = "ExportMix",
       .params = {},
       .body = [this](const shell::Json&) -> Result<shell::Json> {
         auto path = ExportMix();
         if (!path) return std::unexpected(std::move(path.error()));
         // The path, or an empty string after a cancel, as a JSON string.
         return shell::Json(std::move(*path));
       }},
  };
  // The other method groups are appended after the core ones, each in the order its own builder
  // returns.
  for (shell::Method& method : loopMethods()) list.push_back(std::move(method));
  for (shell::Method& method : tempoMethods()) list.push_back(std::move(method));
  for (shell::Method& method : practiceMethods()) list.push_back(std::move(method));
  for (shell::Method& method : mixFileMethods()) list.push_back(std::move(method));
  for (shell::Method& method : sectionMethods()) list.push_back(std::move(method));
  return list;
}

}  // namespace corvane::app
