// The mixer service's sections: named markers in the song that the page jumps to and loops.
// They belong to the session loaded: a load clears them and Open Mix sets them from the mix
// (mixer_service.cpp, mixer_service_mix_file.cpp). Each call answers the sections in start
// order, {"sections": [{"name": "Verse 1", "start": 48000}, ...]}; Loop Section answers the
// loop, as the loop's own methods do.
#include <mutex>
#include <string>
#include <utility>

#include "app/mixer_service.h"
#include "audioengine/state_json.h"

namespace corvane::app {

using audioengine::Engine;
using audioengine::LoopState;
using audioengine::Section;
using support::Result;
using support::Status;

std::vector<Section> MixerService::GetSections() const {
  std::lock_guard lock(sectionsMutex_);
  return sections_.items();
}

Result<std::vector<Section>> MixerService::changeSections(
    const std::function<Status(audioengine::SectionList&, const audioengine::MixerState&)>&
        change) {
  if (!engine_) return support::fail(kNotInitialised);
  std::lock_guard lock(sectionsMutex_);
  if (auto changed = change(sections_, engine_->State()); !changed) {
    return std::unexpected(std::move(changed.error()));
  }
  return sections_.items();
}

Result<std::vector<Section>> MixerService::AddSection() {
  return changeSections(
      [](audioengine::SectionList& sections, const audioengine::MixerState& state) -> Status {
        // The published position is the frame being heard, as the readout shows it.
        auto added = sections.add(state.Position, state.Frames);
        if (!added) return Status(std::unexpected(std::move(added.error())));
        return Status();
      });
}

Result<std::vector<Section>> MixerService::RenameSection(std::int64_t index,
                                                         const std::string& name) {
  return changeSections([&](audioengine::SectionList& sections, const audioengine::MixerState&) {
    return sections.rename(index, name);
  });
}

Result<std::vector<Section>> MixerService::RemoveSection(std::int64_t index) {
  return changeSections([&](audioengine::SectionList& sections, const audioengine::MixerState&) {
    return sections.remove(index);
  });
}

Result<LoopState> MixerService::LoopSection(std::int64_t index) {
  if (!engine_) return support::fail(kNotInitialised);
  // Held until the loop is set, so that a load meanwhile cannot leave a loop measured on
  // the sections of the song before it.
  std::lock_guard lock(sectionsMutex_);
  auto span = sections_.span(index, engine_->State().Frames);
  if (!span) return std::unexpected(std::move(span.error()));
  return loopControl([&](Engine& engine) -> Status {
    if (auto set = engine.SetLoop(span->Start, span->End); !set) return set;
    return engine.SetLooping(true);
  });
}

std::vector<shell::Method> MixerService::sectionMethods() {
  using shell::ArgKind;
  const auto answer = [](Result<std::vector<Section>> sections) -> Result<shell::JsonText> {
    if (!sections) return std::unexpected(std::move(sections.error()));
    return shell::JsonText{audioengine::sectionsJSONText(*sections)};
  };
  const shell::MethodParam index{"index", ArgKind::Integer};
  return {
      {.name = "GetSections",
       .body = [this](const shell::Json&) -> Result<shell::JsonText> {
         return shell::JsonText{audioengine::sectionsJSONText(GetSections())};
       }},
      {.name = "AddSection",
       .body = [this, answer](const shell::Json&) { return answer(AddSection()); }},
      {.name = "RenameSection",
       .params = {index, {"name", ArgKind::String}},
       .body =
           [this, answer](const shell::Json& args) {
             return answer(RenameSection(args[0].get<std::int64_t>(), args[1].get<std::string>()));
           }},
      {.name = "RemoveSection",
       .params = {index},
       .body =
           [this, answer](const shell::Json& args) {
             return answer(RemoveSection(args[0].get<std::int64_t>()));
           }},
      {.name = "LoopSection",
       .params = {index},
       .body = [this](const shell::Json& args) -> Result<shell::Json> {
         auto loop = LoopSection(args[0].get<std::int64_t>());
         if (!loop) return std::unexpected(std::move(loop.error()));
         return loopJSON(*loop);
       }},
  };
}

}  // namespace corvane::app
