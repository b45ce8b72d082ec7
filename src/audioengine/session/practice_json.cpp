/*
 * Writes the practice settings into a JSON object under three keys and reads them back. Writing
 * builds each part whole from the record. Reading starts from a default PracticeSettings and takes
 * "tempo", then "countIn", then "trainer". Each part goes through readPart, which fills a fresh
 * record field by field through the fields helper, stops at the first refusal through all, and
 * only then checks the record as a whole. A refusal returns an error that names the quoted key,
 * and the caller gets none of the partly read settings.
 */
#include "audioengine/session/practice_json.h"

#include <nlohmann/json.hpp>
#include <string>

#include "support/text.h"

namespace corvane::audioengine {

using Json = nlohmann::ordered_json;
using support::fail;
using support::Result;
using support::Status;

namespace {

// Writing, hasPracticeSettings and reading share these names, so the three always agree on the
// keys.
constexpr const char* kTempoKey = "tempo";
constexpr const char* kCountInKey = "countIn";
constexpr const char* kTrainerKey = "trainer";

Json countInJSON(const CountInSettings& countIn) {
  return {{"on", countIn.On},
          {"beats", countIn.Beats},
          {"everyPass", countIn.EveryPass},
          {"inExport", countIn.InExport}};
}

Json trainerJSON(const TrainerSettings& trainer) {
  return {{"on", trainer.On},
          {"from", trainer.From},
          {"to", trainer.To},
          {"step", trainer.Step},
          {"every", trainer.Every}};
}

// Reads the keys of one object into a record, each left out keeping the record's value.
class fields {
 public:
  // Holds only a reference to the JSON object, so a fields value must not outlive the object it
  // reads; readPart uses it only within one call.
  fields(const Json& object, std::string where) : object_(object), where_(std::move(where)) {}

  Status boolean(const char* key, bool& into) const {
    const auto found = object_.find(key);
    if (found == object_.end()) return {};
    if (!found->is_boolean()) return fail(name(key) + " must be true or false");
    into = found->get<bool>();
    return {};
  }
  Status number(const char* key, double& into) const {
    const auto found = object_.find(key);
    if (found == object_.end()) return {};
    if (!found->is_number()) return fail(name(key) + " must be a number");
    into = found->get<double>();
    return {};
  }
  // is_number_integer refuses 4.5 and also 4.0, which the parser keeps as a floating number. A
  // negative value passes here and is left to the part's check.
  Status whole(const char* key, std::int64_t& into) const {
    const auto found = object_.find(key);
    if (found == object_.end()) return {};
    if (!found->is_number_integer()) return fail(name(key) + " must be a whole number");
    into = found->get<std::int64_t>();
    return {};
  }

 private:
  // Each message starts with the part's quoted key, then a space, then the quoted field key.
  std::string name(const char* key) const { return where_ + " " + support::quote(key); }

  const Json& object_;
  std::string where_;
};

// Runs the reads in order and stops at the first refusal.
template <typename... Reads>
Status all(Reads&&... reads) {
  Status status;
  ((status = status ? reads() : status), ...);
  return status;
}

// The part of the settings under `key`: an object whose fields `readFields` reads (each
// left out keeping its default), then checked whole by `check`.
template <typename Part, typename ReadFields>
Result<Part> readPart(const Json& value, const char* key, ReadFields readFields,
                      Status (*check)(const Part&)) {
  const std::string where = support::quote(key);
  if (!value.is_object()) return fail(where + " must be an object");
  Part part;
  // A field error already names where it is through fields::name, so it passes on as it is. Only a
  // range error from check gets the part's key added by failWrap.
  if (auto status = readFields(fields(value, where), part); !status) {
    return std::unexpected(std::move(status.error()));
  }
  if (auto valid = check(part); !valid) return support::failWrap(where, valid.error());
  return part;
}

Result<CountInSettings> readCountIn(const Json& value) {
  return readPart<CountInSettings>(
      value, kCountInKey,
      [](const fields& read, CountInSettings& countIn) {
        return all([&] { return read.boolean("on", countIn.On); },
                   [&] { return read.whole("beats", countIn.Beats); },
                   [&] { return read.boolean("everyPass", countIn.EveryPass); },
                   [&] { return read.boolean("inExport", countIn.InExport); });
      },
      &checkCountIn);
}

Result<TrainerSettings> readTrainer(const Json& value) {
  return readPart<TrainerSettings>(
      value, kTrainerKey,
      [](const fields& read, TrainerSettings& trainer) {
        return all([&] { return read.boolean("on", trainer.On); },
                   [&] { return read.number("from", trainer.From); },
                   [&] { return read.number("to", trainer.To); },
                   [&] { return read.number("step", trainer.Step); },
                   [&] { return read.whole("every", trainer.Every); });
      },
      &checkTrainer);
}

}  // namespace

void writePracticeSettings(const PracticeSettings& practice, Json& object, bool onlySet) {
  const PracticeSettings defaults;
  // The doubles are compared exactly, so a tempo of 120 counts as unset and is left out, while
  // 120.0001 is written.
  if (!onlySet || practice.SongTempo != defaults.SongTempo) object[kTempoKey] = practice.SongTempo;
  if (!onlySet || !(practice.CountIn == defaults.CountIn)) {
    object[kCountInKey] = countInJSON(practice.CountIn);
  }
  if (!onlySet || !(practice.Trainer == defaults.Trainer)) {
    object[kTrainerKey] = trainerJSON(practice.Trainer);
  }
}

bool hasPracticeSettings(const Json& object) {
  return object.contains(kTempoKey) || object.contains(kCountInKey) || object.contains(kTrainerKey);
}

Result<PracticeSettings> readPracticeSettings(const Json& object) {
  PracticeSettings practice;
  // The tempo has no part of its own for readPart to check, so it is type-checked and
  // range-checked right here.
  if (const auto tempo = object.find(kTempoKey); tempo != object.end()) {
    const std::string where = support::quote(kTempoKey);
    if (!tempo->is_number()) return fail(where + " must be a number");
    practice.SongTempo = tempo->get<double>();
    if (auto valid = checkSongTempo(practice.SongTempo); !valid) {
      return support::failWrap(where, valid.error());
    }
  }
  if (const auto countIn = object.find(kCountInKey); countIn != object.end()) {
    auto read = readCountIn(*countIn);
    if (!read) return std::unexpected(std::move(read.error()));
    // Each part replaces its default whole. Fields left out of the JSON already hold their
    // defaults, from the fresh record that readPart made.
    practice.CountIn = *read;
  }
  if (const auto trainer = object.find(kTrainerKey); trainer != object.end()) {
    auto read = readTrainer(*trainer);
    if (!read) return std::unexpected(std::move(read.error()));
    practice.Trainer = *read;
  }
  return practice;
}

}  // namespace corvane::audioengine
