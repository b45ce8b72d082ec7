// The mixer service's A-B loop: the loop's commands, answered with the loop as JSON
// ({"start", "end", "looping"}; an end not set is null), and the export of the loop.
#include <utility>

#include "app/mixer_service.h"
#include "audioengine/mix_export.h"

namespace corvane::app {

using audioengine::Engine;
using audioengine::LoopState;
using support::Result;
using support::Status;

namespace {

shell::SaveFileDialogOptions exportLoopDialog(std::string folder) {
  return {.title = "",
          .message = "Choose where to save the rendered loop",
          .buttonText = "Export",
          .suggestedName = "loop.wav",
          .folder = std::move(folder),
          .canCreateDirectories = true,
          .filters = {{.displayName = "WAV files", .pattern = "*.wav"}}};
}

}  // namespace

// Gives null for any negative frame, the start as well as the end, and the frame itself otherwise;
// for example Start 48000 with End -1 answers {"start": 48000, "end": null, "looping": ...}.
shell::Json loopJSON(const LoopState& loop) {
  const auto end = [](std::int64_t frame) {
    return frame < 0 ? shell::Json() : shell::Json(frame);
  };
  return shell::Json{{"start", end(loop.Start)}, {"end", end(loop.End)}, {"looping", loop.Looping}};
}

LoopState MixerService::GetLoop() const {
  // Without an engine the answer is a default-constructed LoopState rather than a failure, so
  // GetLoop can be asked before initialisation.
  return engine_ ? engine_->Loop() : LoopState{};
}

Result<LoopState> MixerService::SetLoopStart() {
  return loopControl([](Engine& engine) { return engine.SetLoopStart(); });
}

Result<LoopState> MixerService::SetLoopEnd() {
  return loopControl([](Engine& engine) { return engine.SetLoopEnd(); });
}

Result<LoopState> MixerService::SetLoop(std::int64_t start, std::int64_t end) {
  return loopControl([&](Engine& engine) { return engine.SetLoop(start, end); });
}

Result<LoopState> MixerService::SetLooping(bool on) {
  return loopControl([&](Engine& engine) { return engine.SetLooping(on); });
}

Result<LoopState> MixerService::ClearLoop() {
  return loopControl([](Engine& engine) { return engine.ClearLoop(); });
}

Result<std::string> MixerService::ExportLoop() {
  // Both are needed: the dialog owner to choose the path and the engine for the snapshot.
  if (app_ == nullptr || !engine_) return support::fail(kNotInitialised);
  // As with ExportMix: the mix and the loop as they stand when the button is pressed.
  auto snapshot = engine_->ExportSnapshot();
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  // An empty session is refused before the loop check, which also ensures that Tracks.front()
  // below has a track to read.
  if (snapshot->Frames == 0 || snapshot->Tracks.empty()) {
    return support::fail("load stems before exporting");
  }
  // The loop is copied from the snapshot, so the range written matches the captured mix even if
  // the loop changes while the save dialog is open.
  const LoopState loop = snapshot->Loop;
  if (!loop.isSet()) return support::fail("set a loop before exporting it");
  auto path = app_->saveFile(exportLoopDialog(sessionFolder(snapshot->Tracks.front().Path)));
  if (!path) return std::unexpected(std::move(path.error()));
  // An empty path from the dialog ends here without writing anything, answering an empty string.
  if (path->empty()) return std::string();
  return writeExport(std::move(*path), [&](const std::string& to) {
    // The range is given as start and length: a loop from 48000 to 144000 writes 96000 frames.
    return audioengine::WriteMixRangeWAV(to, snapshot->SampleRate, snapshot->Frames,
                                         {loop.Start, loop.End - loop.Start}, snapshot->Tracks,
                                         snapshot->Tempo, audioengine::exportedCountIn(*snapshot));
  });
}

std::vector<shell::Method> MixerService::loopMethods() {
  using shell::ArgKind;
  // Turns each loop command's result into the same JSON that GetLoop answers, passing any error
  // through unchanged.
  const auto answer = [](Result<LoopState> loop) -> Result<shell::Json> {
    if (!loop) return std::unexpected(std::move(loop.error()));
    return loopJSON(*loop);
  };
  // Only GetLoop is marked to run on the window thread; every other method, including ExportLoop
  // with its dialog, keeps the default.
  return {
      // Reads the published loop under the state's short lock and never waits.
      {.name = "GetLoop",
       .body = [this](const shell::Json&) -> Result<shell::Json> { return loopJSON(GetLoop()); },
       .onWindowThread = true},
      {.name = "SetLoopStart",
       .body = [this, answer](const shell::Json&) { return answer(SetLoopStart()); }},
      {.name = "SetLoopEnd",
       .body = [this, answer](const shell::Json&) { return answer(SetLoopEnd()); }},
      {.name = "SetLoop",
       .params = {{"start", ArgKind::Integer}, {"end", ArgKind::Integer}},
       .body =
           [this, answer](const shell::Json& args) {
             // The arguments arrive in the order of .params, so args[0] is the start and args[1]
             // is the end.
             return answer(SetLoop(args[0].get<std::int64_t>(), args[1].get<std::int64_t>()));
           }},
      {.name = "SetLooping",
       .params = {{"on", ArgKind::Boolean}},
       .body = [this, answer](
                   const shell::Json& args) { return answer(SetLooping(args[0].get<bool>())); }},
      {.name = "ClearLoop",
       .body = [this, answer](const shell::Json&) { return answer(ClearLoop()); }},
      {.name = "ExportLoop",
       .body = [this](const shell::Json&) -> Result<shell::Json> {
         // The page receives the saved path as a JSON string, empty when nothing was written.
         auto path = ExportLoop();
         if (!path) return std::unexpected(std::move(path.error()));
         return shell::Json(std::move(*path));
       }},
  };
}

}  // namespace corvane::app
