// The mixer service's count-in and speed trainer. Each call answers the practice settings
// as they stand after it (audioengine/session/practice_json.h writes them):
//   {"tempo": 120, "countIn": {"on", "beats", "everyPass", "inExport"},
//    "trainer": {"on", "from", "to", "step", "every"}}
// The speed the trainer moves to reaches the page as the event "tempo", {"speed", "key"},
// the form of GetTempo's answer.
#include <cmath>
#include <limits>

#include "app/mixer_service.h"
#include "audioengine/session/practice_json.h"
#include "audioengine/state_json.h"

namespace corvane::app {

using audioengine::CountInSettings;
using audioengine::Engine;
using audioengine::PracticeSettings;
using audioengine::TrainerSettings;
using support::Result;

namespace {

constexpr std::string_view kTempoEvent = "tempo";

shell::Json practiceJSON(const PracticeSettings& practice) {
  shell::Json object = shell::Json::object();
  audioengine::writePracticeSettings(practice, object, false);
  return object;
}

// A number argument taken as any JSON, so that one that is no number (a NaN reaches the
// bridge as null) is refused with its range, as one out of it is, not as a wrong kind.
double number(const shell::Json& value) {
  return value.is_number() ? value.get<double>() : std::numeric_limits<double>::quiet_NaN();
}

// A count taken as any number: one that is not whole, or no number, becomes one outside
// every range, to be refused with the range.
std::int64_t whole(const shell::Json& value) {
  const double n = number(value);
  if (!(std::trunc(n) == n) || std::abs(n) > 1e9) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(n);
}

}  // namespace

PracticeSettings MixerService::GetPractice() const {
  return engine_ ? engine_->Practice() : PracticeSettings{};
}

Result<PracticeSettings> MixerService::SetSongTempo(double bpm) {
  return command([&](Engine& engine) { return engine.SetSongTempo(bpm); }, &Engine::Practice);
}

Result<PracticeSettings> MixerService::SetCountIn(CountInSettings countIn) {
  return command([&](Engine& engine) { return engine.SetCountIn(countIn); }, &Engine::Practice);
}

Result<PracticeSettings> MixerService::SetTrainer(TrainerSettings trainer) {
  return command([&](Engine& engine) { return engine.SetTrainer(trainer); }, &Engine::Practice);
}

void MixerService::tellTrainerMoves() {
  if (!engine_ || events_ == nullptr) return;
  const std::uint64_t moves = engine_->TrainerMoves();
  if (trainerMovesTold_.exchange(moves) == moves) return;
  events_->emit(kTempoEvent, shell::Json::parse(audioengine::tempoJSONText(engine_->Tempo())));
}

std::vector<shell::Method> MixerService::practiceMethods() {
  using shell::ArgKind;
  const auto answer = [](Result<PracticeSettings> practice) -> Result<shell::Json> {
    if (!practice) return std::unexpected(std::move(practice.error()));
    return practiceJSON(*practice);
  };
  return {
      // Reads the published settings under the state's short lock and never waits.
      {.name = "GetPractice",
       .body = [this, answer](const shell::Json&) { return answer(GetPractice()); },
       .onWindowThread = true},
      {.name = "SetSongTempo",
       .params = {{"bpm", ArgKind::Any}},
       .body = [this,
                answer](const shell::Json& args) { return answer(SetSongTempo(number(args[0]))); }},
      {.name = "SetCountIn",
       .params = {{"on", ArgKind::Boolean},
                  {"beats", ArgKind::Any},
                  {"everyPass", ArgKind::Boolean},
                  {"inExport", ArgKind::Boolean}},
       .body =
           [this, answer](const shell::Json& args) {
             return answer(SetCountIn({.On = args[0].get<bool>(),
                                       .Beats = whole(args[1]),
                                       .EveryPass = args[2].get<bool>(),
                                       .InExport = args[3].get<bool>()}));
           }},
      {.name = "SetTrainer",
       .params = {{"on", ArgKind::Boolean},
                  {"from", ArgKind::Any},
                  {"to", ArgKind::Any},
                  {"step", ArgKind::Any},
                  {"every", ArgKind::Any}},
       .body =
           [this, answer](const shell::Json& args) {
             return answer(SetTrainer({.On = args[0].get<bool>(),
                                       .From = number(args[1]),
                                       .To = number(args[2]),
                                       .Step = number(args[3]),
                                       .Every = whole(args[4])}));
           }},
  };
}

}  // namespace corvane::app
