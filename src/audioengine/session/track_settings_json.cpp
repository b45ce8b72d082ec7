/*
 * Converts TrackSettings to and from JSON objects. readTrackSettings checks an object's shape
 * under a TrackSettingsRules value, which decides whether unknown keys are refused, whether band
 * keys may be left out, whether a null band means unset, and how a band key is named in messages.
 * It then reads each present field over the record's defaults. writeTrackSettings writes every
 * scalar field and only the bands that are set, each through bandJSON.
 */
#include "audioengine/session/track_settings_json.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>

#include "support/text.h"

namespace corvane::audioengine {

using Json = nlohmann::ordered_json;
using support::fail;
using support::Result;
using support::Status;

namespace {

constexpr std::string_view kTrackKeys[] = {"gain", "muted", "solo", "pan", "low", "mid", "high"};
// The order must match the fields array in readBand: freq, gainDB, q.
constexpr std::string_view kBandKeys[] = {"freq", "gainDB", "q"};

// The first key of `object` that is not among `known`.
template <std::size_t N>
std::optional<std::string> unknownKey(const Json& object, const std::string_view (&known)[N]) {
  // ordered_json keeps keys in insertion order, so the first unknown key in the file's order is
  // the one reported.
  for (const auto& [key, value] : object.items()) {
    if (std::find(std::begin(known), std::end(known), key) == std::end(known)) return key;
  }
  return std::nullopt;
}

// Reads `key` into `into` when `object` has it; `named` is how a refusal names the key.
Status readNumber(const Json& object, const char* key, const std::string& named, double& into) {
  const auto found = object.find(key);
  // A missing key leaves `into` at its default and is not an error.
  if (found == object.end()) return {};
  if (!found->is_number()) return fail(named + " must be a number");
  // Any JSON number is accepted; integers become doubles.
  into = found->get<double>();
  return {};
}

Status readBoolean(const Json& object, const char* key, const std::string& named, bool& into) {
  const auto found = object.find(key);
  if (found == object.end()) return {};
  if (!found->is_boolean()) return fail(named + " must be true or false");
  into = found->get<bool>();
  return {};
}

Result<EQBandParams> readBand(const Json& value, EQBand band, const std::string& where,
                              const TrackSettingsRules& rules) {
  if (!value.is_object()) return fail(where + " must be an object");
  if (rules.refuseUnknownKeys) {
    if (auto unknown = unknownKey(value, kBandKeys)) {
      return fail(where + " has an unknown key " + support::quote(*unknown));
    }
  }
  // Starts from the band's defaults, so keys left out under bandKeysOptional keep their default
  // values.
  EQBandParams params = defaultBand(band);
  double EQBandParams::*const fields[] = {&EQBandParams::Freq, &EQBandParams::GainDB,
                                          &EQBandParams::Q};
  for (std::size_t k = 0; k < std::size(kBandKeys); ++k) {
    const std::string key(kBandKeys[k]);
    if (!rules.bandKeysOptional && !value.contains(key)) {
      return fail(where + " has no " + support::quote(key));
    }
    // `where` already names the band; dottedBandKeys appends "." and the key, and otherwise the
    // quoted key follows after a space.
    const std::string named =
        rules.dottedBandKeys ? where + "." + key : where + " " + support::quote(key);
    if (auto read = readNumber(value, key.c_str(), named, params.*fields[k]); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  return params;
}

}  // namespace

const char* bandKey(EQBand band) {
  return band == EQBand::Low ? "low" : band == EQBand::Mid ? "mid" : "high";
}

Result<TrackSettings> readTrackSettings(const Json& object, const std::string& where,
                                        const TrackSettingsRules& rules) {
  if (!object.is_object()) return fail(where + " must be an object");
  if (rules.refuseUnknownKeys) {
    if (auto unknown = unknownKey(object, kTrackKeys)) {
      return fail(where + " has an unknown key " + support::quote(*unknown));
    }
  }
  const auto named = [&](const char* key) { return where + " " + support::quote(key); };
  TrackSettings settings;
  // The chain stops at the first failure, so gain is reported before pan, muted and solo.
  Status read = readNumber(object, "gain", named("gain"), settings.Gain);
  if (read) read = readNumber(object, "pan", named("pan"), settings.Pan);
  if (read) read = readBoolean(object, "muted", named("muted"), settings.Muted);
  if (read) read = readBoolean(object, "solo", named("solo"), settings.Solo);
  if (!read) return std::unexpected(std::move(read.error()));
  for (const EQBand band : kEQBands) {
    const auto value = object.find(bandKey(band));
    // A missing band stays unset. null is skipped only under nullBandIsUnset; otherwise readBand
    // refuses it as not an object.
    if (value == object.end() || (rules.nullBandIsUnset && value->is_null())) continue;
    auto params = readBand(*value, band, named(bandKey(band)), rules);
    if (!params) return std::unexpected(std::move(params.error()));
    settings.band(band) = *params;
  }
  return settings;
}

// Writes into `object` without clearing it: keys for unset bands are not written, and any already
// there are left as they are.
void writeTrackSettings(const TrackSettings& settings, Json& object) {
  object["gain"] = settings.Gain;
  object["muted"] = settings.Muted;
  object["solo"] = settings.Solo;
  object["pan"] = settings.Pan;
  for (const EQBand band : kEQBands) {
    if (settings.band(band)) object[bandKey(band)] = bandJSON(settings.band(band));
  }
}

Json bandJSON(const std::optional<EQBandParams>& band) {
  // An unset band becomes JSON null.
  if (!band) return Json();
  return Json{{"freq", band->Freq}, {"gainDB", band->GainDB}, {"q", band->Q}};
}

}  // namespace corvane::audioengine
