// The mixer service's speed and key: each call answers them as they stand after it,
// {"speed": factor, "key": semitones} (audioengine/state_json.h writes them).
#include <limits>

#include "app/mixer_service.h"
#include "audioengine/state_json.h"

namespace corvane::app {

using audioengine::Engine;
using audioengine::TempoSettings;
using support::Result;

TempoSettings MixerService::GetTempo() const {
  return engine_ ? engine_->Tempo() : TempoSettings{};
}

Result<TempoSettings> MixerService::SetSpeed(double factor) {
  return command([&](Engine& engine) { return engine.SetSpeed(factor); }, &Engine::Tempo);
}

Result<TempoSettings> MixerService::SetKey(double semitones) {
  return command([&](Engine& engine) { return engine.SetKey(semitones); }, &Engine::Tempo);
}

std::vector<shell::Method> MixerService::tempoMethods() {
  using shell::ArgKind;
  const auto answer = [](Result<TempoSettings> tempo) -> Result<shell::JsonText> {
    if (!tempo) return std::unexpected(std::move(tempo.error()));
    return shell::JsonText{audioengine::tempoJSONText(*tempo)};
  };
  // The values are taken as any JSON so that one that is no number (a NaN reaches the
  // bridge as null) is refused with the range, as one out of it is, not as a wrong kind.
  const auto number = [](const shell::Json& value) {
    return value.is_number() ? value.get<double>() : std::numeric_limits<double>::quiet_NaN();
  };
  return {
      // Reads the published values under the state's short lock and never waits.
      {.name = "GetTempo",
       .body = [this, answer](const shell::Json&) { return answer(GetTempo()); },
       .onWindowThread = true},
      {.name = "SetSpeed",
       .params = {{"factor", ArgKind::Any}},
       .body = [this, answer,
                number](const shell::Json& args) { return answer(SetSpeed(number(args[0]))); }},
      {.name = "SetKey",
       .params = {{"semitones", ArgKind::Any}},
       .body = [this, answer,
                number](const shell::Json& args) { return answer(SetKey(number(args[0]))); }},
  };
}

}  // namespace corvane::app
