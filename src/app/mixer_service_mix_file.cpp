// The mixer service's mix files: Save Mix writes the session's stems, settings, loop and
// sections; Open Mix loads them back, refusing a file or stem that cannot be taken before
// the session on screen is touched.
#include <utility>

#include "app/mixer_service.h"
#include "audioengine/engine_mix.h"
#include "audioengine/session/session_loader.h"
#include "audioengine/session/track_settings_json.h"

namespace corvane::app {

using audioengine::MixDocument;
using support::Result;

namespace {

const shell::FileFilter kMixFilter{.displayName = "Corvane mix", .pattern = "*.corvane-mix.json"};

shell::SaveFileDialogOptions saveMixDialog(std::string folder) {
  return {.title = "",
          .message = "Choose where to save the mix",
          .buttonText = "Save",
          .suggestedName = std::string("mix") + audioengine::kMixFileExtension,
          .folder = std::move(folder),
          .canCreateDirectories = true,
          .filters = {kMixFilter}};
}

// A mix saved under a name of the user's own, without the extension, can be opened too.
const shell::FileFilter kAnyFileFilter{.displayName = "All files", .pattern = "*"};

shell::OpenFileDialogOptions openMixDialog(std::string folder) {
  return {.title = "Open mix",
          .message = "Choose a mix to open: its stems are loaded with every setting",
          .allowMultiple = false,
          .folder = std::move(folder),
          .filters = {kMixFilter, kAnyFileFilter}};
}

// Each track's bands as the page keeps them; null for a band never set.
shell::Json bandsJSON(const MixDocument& mix) {
  shell::Json tracks = shell::Json::array();
  for (const audioengine::MixTrack& track : mix.Tracks) {
    shell::Json bands = shell::Json::object();
    for (const audioengine::EQBand band : audioengine::kEQBands) {
      bands[audioengine::bandKey(band)] = audioengine::bandJSON(track.Settings.band(band));
    }
    tracks.push_back(std::move(bands));
  }
  return tracks;
}

}  // namespace

Result<std::string> MixerService::SaveMix() {
  if (app_ == nullptr || !engine_) return support::fail(kNotInitialised);
  // The mix as it stands when the button is pressed, as an export takes it, with the
  // sections of that very session (a load takes their lock too).
  MixDocument mix;
  {
    std::lock_guard lock(sectionsMutex_);
    auto snapshot = engine_->ExportSnapshot();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    if (snapshot->Tracks.empty()) return support::fail("load stems before saving a mix");
    mix = audioengine::mixDocumentOf(*snapshot);
    mix.Sections = sections_.items();
  }
  auto path = app_->saveFile(saveMixDialog(sessionFolder(mix.Tracks.front().Path)));
  if (!path) return std::unexpected(std::move(path.error()));
  if (path->empty()) return std::string();
  if (auto saved = audioengine::saveMixFile(mix, *path); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return std::move(*path);
}

Result<std::optional<MixerService::OpenedMix>> MixerService::OpenMix() {
  if (app_ == nullptr || !engine_) return support::fail(kNotInitialised);
  auto paths = app_->openFiles(openMixDialog(sessionFolder(firstStemPath())));
  if (!paths) return std::unexpected(std::move(paths.error()));
  if (paths->empty()) return std::nullopt;

  // Everything that can refuse the mix runs before the engine hears of it; only the
  // engine's own load (another sample rate than the output's) can refuse after, and
  // that leaves the session as it was too.
  auto mix = audioengine::readMixFile(paths->front());
  if (!mix) return std::unexpected(std::move(mix.error()));
  if (auto checked = audioengine::checkMixStems(*mix); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto session = audioengine::LoadSession(audioengine::mixStemPaths(*mix));
  if (!session) return std::unexpected(std::move(session.error()));
  // The files may have changed since they were checked.
  if (auto same = audioengine::checkMixSession(*mix, session->SampleRate, session->Frames); !same) {
    return std::unexpected(std::move(same.error()));
  }
  auto sections = audioengine::SectionList::of(mix->Sections, session->Frames);
  if (!sections) return std::unexpected(std::move(sections.error()));
  std::lock_guard lock(sectionsMutex_);
  if (auto loaded = engine_->LoadSession(&*session); !loaded) {
    return std::unexpected(std::move(loaded.error()));
  }
  sections_.clear();
  if (auto applied = audioengine::applyMix(*engine_, *mix); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  sections_ = std::move(*sections);
  return OpenedMix{engine_->State(), engine_->Loop(), std::move(*mix)};
}

std::vector<shell::Method> MixerService::mixFileMethods() {
  return {
      {.name = "SaveMix",
       .body = [this](const shell::Json&) -> Result<shell::Json> {
         auto path = SaveMix();
         if (!path) return std::unexpected(std::move(path.error()));
         return shell::Json(std::move(*path));
       }},
      // {"state": the mixer state, "loop": the loop, "bands": each track's bands}, or
      // null when the user cancelled.
      {.name = "OpenMix",
       .body = [this](const shell::Json&) -> Result<shell::JsonText> {
         auto opened = OpenMix();
         if (!opened) return std::unexpected(std::move(opened.error()));
         if (!*opened) return shell::JsonText{"null"};
         const OpenedMix& mix = **opened;
         return shell::JsonText{"{\"state\":" + stateWriter_.write(mix.state) +
                                ",\"loop\":" + loopJSON(mix.loop).dump() +
                                ",\"bands\":" + bandsJSON(mix.mix).dump() + "}"};
       }},
  };
}

}  // namespace corvane::app
