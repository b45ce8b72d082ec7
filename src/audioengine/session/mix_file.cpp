/*
 * Turns a mix document into its JSON text and back, and checks it against the stems on disk.
 * mixFileText writes version 1 when nothing of version 2 is used, and version 2 with speed, key,
 * practice settings and sections otherwise. parseMixFile checks the format and version, then reads
 * rate, length, tracks, loop, practice settings and sections in that order, stopping at the first
 * bad value with a message that names where it failed. Stem paths are stored relative to the mix's
 * folder when they lie under it, and resolved against that folder on read. saveMixFile writes
 * through a pending file that is committed only after a full write and close.
 */
#include "audioengine/session/mix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <tuple>

#include "audioengine/session/practice_json.h"
#include "audioengine/session/stem_stream.h"
#include "audioengine/session/track_settings_json.h"
#include "support/file_descriptor.h"
#include "support/pending_file.h"
#include "support/system_error.h"
#include "support/text.h"
#include "support/text_file.h"

namespace corvane::audioengine {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using support::fail;
using support::Result;
using support::Status;

namespace {

fs::path folderOf(const std::string& mixPath) {
  // fs::absolute can throw when there is no current folder; readMixFile and saveMixFile both catch
  // it.
  return fs::absolute(fs::path(mixPath)).lexically_normal().parent_path();
}

// A stem's path as written: relative to `folder` when the stem lies in it or below it.
std::string writtenPath(const std::string& stem, const fs::path& folder) {
  const fs::path absolute = fs::absolute(fs::path(stem)).lexically_normal();
  const fs::path relative = absolute.lexically_relative(folder);
  // A stem outside the folder gives a relative path starting with "..", and is written absolute
  // instead; for example, with folder /m, /m/a/b.wav is written as "a/b.wav" but /x.wav stays
  // "/x.wav".
  if (!relative.empty() && *relative.begin() != "..") return relative.generic_string();
  return absolute.string();
}

// Reads one document's values, each check naming where it failed.
class reader {
 public:
  // A missing key and a non-integer value are separate failures; a value written as 3.0 is a float
  // to the parser and is refused.
  Result<std::int64_t> integer(const Json& object, const char* key, const std::string& where) {
    const auto found = object.find(key);
    if (found == object.end()) return fail(where + " has no " + support::quote(key));
    if (!found->is_number_integer()) {
      return fail(where + " " + support::quote(key) + " must be a whole number");
    }
    return found->get<std::int64_t>();
  }
  Result<bool> boolean(const Json& object, const char* key, const std::string& where,
                       bool otherwise) {
    const auto found = object.find(key);
    // An absent key takes `otherwise`; only a present value that is not a boolean fails.
    if (found == object.end()) return otherwise;
    if (!found->is_boolean()) {
      return fail(where + " " + support::quote(key) + " must be true or false");
    }
    return found->get<bool>();
  }
};

Result<MixTrack> parseTrack(const Json& value, std::size_t index, const fs::path& folder) {
  const std::string where = "track " + std::to_string(index);
  if (!value.is_object()) return fail(where + " must be an object");
  const auto path = value.find("path");
  // An empty path string is refused along with a missing or non-text one.
  if (path == value.end() || !path->is_string() || path->get<std::string>().empty()) {
    return fail(where + " needs a \"path\" naming its stem");
  }
  const fs::path stem(path->get<std::string>());
  auto settings = readTrackSettings(value, where, kMixFileTrackRules);
  if (!settings) return std::unexpected(std::move(settings.error()));
  // A relative stem path is resolved against the mix's folder, the inverse of writtenPath.
  return MixTrack{.Path = (stem.is_absolute() ? stem : folder / stem).lexically_normal().string(),
                  .Settings = *settings};
}

Result<LoopState> parseLoop(const Json& value, std::int64_t sampleRate, std::int64_t frames) {
  if (!value.is_object()) return fail("\"loop\" must be an object");
  reader read;
  auto start = read.integer(value, "start", "\"loop\"");
  if (!start) return std::unexpected(start.error());
  auto end = read.integer(value, "end", "\"loop\"");
  if (!end) return std::unexpected(end.error());
  auto looping = read.boolean(value, "looping", "\"loop\"", false);
  if (!looping) return std::unexpected(looping.error());
  // The loop is checked against the mix's own rate and length, so those must already be read.
  if (auto valid = checkLoop(*start, *end, sampleRate, frames); !valid) {
    return support::failWrap("\"loop\"", valid.error());
  }
  return LoopState{.Start = *start, .End = *end, .Looping = *looping};
}

// A version 2 mix's "speed" and "key", both required, each within its range.
Result<TempoSettings> parseTempo(const Json& root) {
  TempoSettings tempo;
  // Each tuple pairs a key with the field it fills and the check of its range; the first missing,
  // non-numeric or out-of-range value ends the parse.
  for (auto [key, value, check] :
       {std::tuple{"speed", &tempo.Speed, &checkSpeed}, std::tuple{"key", &tempo.Key, &checkKey}}) {
    const auto found = root.find(key);
    // is_number accepts integers as well, so "speed": 1 reads as 1.0.
    if (found == root.end() || !found->is_number()) {
      return fail("the mix has no " + support::quote(key) + " number");
    }
    *value = found->get<double>();
    if (auto valid = check(*value); !valid)
      return support::failWrap(support::quote(key), valid.error());
  }
  return tempo;
}

// A version 2 mix's "sections": a list of {"name", "start"}, kept to a section list's
// rules within the song's `frames`.
Result<std::vector<Section>> parseSections(const Json& value, std::int64_t frames) {
  if (!value.is_array()) return fail("\"sections\" must be a list");
  reader read;
  std::vector<Section> sections;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& entry = value[i];
    const std::string where = "section " + std::to_string(i);
    if (!entry.is_object()) return fail(where + " must be an object");
    const auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) {
      return fail(where + " needs a \"name\" text");
    }
    auto start = read.integer(entry, "start", where);
    if (!start) return std::unexpected(start.error());
    sections.push_back({.Name = name->get<std::string>(), .Start = *start});
  }
  // Entries are only gathered here; SectionList::of applies the list's own rules against the
  // song's length, and its items are what is returned.
  auto list = SectionList::of(std::move(sections), frames);
  if (!list) return support::failWrap("\"sections\"", list.error());
  return list->items();
}

}  // namespace

std::string invalidJSONMessage(const std::exception& error) {
  std::string what = error.what();
  // Keeps what follows the library's bracketed exception tag, up to and including the first "] ",
  // so the message reads as plain text.
  if (const auto tag = what.find("] "); tag != std::string::npos) what.erase(0, tag + 2);
  return "not valid JSON: " + what;
}

std::string mixFileText(const MixDocument& mix, const std::string& mixPath) {
  const fs::path folder = folderOf(mixPath);
  Json tracks = Json::array();
  for (const MixTrack& track : mix.Tracks) {
    Json entry = {{"path", writtenPath(track.Path, folder)}};
    writeTrackSettings(track.Settings, entry);
    tracks.push_back(std::move(entry));
  }
  // A mix that uses nothing of version 2 is written as version 1 was, to the byte.
  const bool original =
      mix.Tempo.isOriginal() && mix.Practice == PracticeSettings{} && mix.Sections.empty();
  // With an ordered JSON object, keys are written in the order they are set here; speed and key
  // follow frames only in version 2.
  Json document = {{"format", kMixFileFormat},
                   {"version", original ? kMixFileVersion : kMixFileTempoVersion},
                   {"sampleRate", mix.SampleRate},
                   {"frames", mix.Frames}};
  if (!original) {
    document["speed"] = mix.Tempo.Speed;
    document["key"] = mix.Tempo.Key;
  }
  document["tracks"] = std::move(tracks);
  // A loop without a valid range is not written at all, so a Looping flag on its own is not saved.
  if (mix.Loop.isSet()) {
    document["loop"] = {
        {"start", mix.Loop.Start}, {"end", mix.Loop.End}, {"looping", mix.Loop.Looping}};
  }
  writePracticeSettings(mix.Practice, document, true);
  if (!mix.Sections.empty()) {
    Json sections = Json::array();
    for (const Section& section : mix.Sections) {
      sections.push_back({{"name", section.Name}, {"start", section.Start}});
    }
    document["sections"] = std::move(sections);
  }
  // Two-space indentation and a trailing newline.
  return document.dump(2) + "\n";
}

Result<MixDocument> parseMixFile(std::string_view text, const std::string& mixPath) {
  Json root;
  try {
    // Malformed text throws here and becomes an ordinary failure.
    root = Json::parse(text);
  } catch (const Json::exception& error) {
    return fail(invalidJSONMessage(error));
  }
  // A missing "format" reads as null, which never equals kMixFileFormat, so it fails like a wrong
  // one.
  if (!root.is_object() || root.value("format", Json()) != kMixFileFormat) {
    return fail("not a corvane mix file");
  }
  const auto version = root.find("version");
  if (version == root.end() || !version->is_number_integer()) {
    return fail("the mix file has no format version");
  }
  const auto number = version->get<std::int64_t>();
  if (number != kMixFileVersion && number != kMixFileTempoVersion) {
    return fail("mix file format version " + version->dump() +
                " is not supported; this corvane reads versions " +
                std::to_string(kMixFileVersion) + " and " + std::to_string(kMixFileTempoVersion));
  }
  reader read;
  MixDocument mix;
  // Only version 2 reads speed and key, and there both are required; version 1 keeps the default
  // tempo.
  if (number == kMixFileTempoVersion) {
    auto tempo = parseTempo(root);
    if (!tempo) return std::unexpected(tempo.error());
    mix.Tempo = *tempo;
  }
  auto rate = read.integer(root, "sampleRate", "the mix");
  if (!rate) return std::unexpected(rate.error());
  auto frames = read.integer(root, "frames", "the mix");
  if (!frames) return std::unexpected(frames.error());
  // The rate must be at least 1 and the length may be 0; both bound the loop and section checks
  // below.
  if (*rate < 1 || *frames < 0) return fail("the mix's sample rate or length is out of range");
  mix.SampleRate = *rate;
  mix.Frames = *frames;
  const auto tracks = root.find("tracks");
  // A mix must name at least one track.
  if (tracks == root.end() || !tracks->is_array() || tracks->empty()) {
    return fail("the mix has no \"tracks\"");
  }
  const fs::path folder = folderOf(mixPath);
  for (std::size_t i = 0; i < tracks->size(); ++i) {
    auto track = parseTrack((*tracks)[i], i, folder);
    if (!track) return std::unexpected(track.error());
    mix.Tracks.push_back(std::move(*track));
  }
  // A null "loop" counts as absent.
  if (const auto loop = root.find("loop"); loop != root.end() && !loop->is_null()) {
    auto parsed = parseLoop(*loop, mix.SampleRate, mix.Frames);
    if (!parsed) return std::unexpected(parsed.error());
    mix.Loop = *parsed;
  }
  if (hasPracticeSettings(root)) {
    // As with the sections: a reader of version 1 would drop them without a word.
    if (number != kMixFileTempoVersion) {
      return fail("\"tempo\", \"countIn\" and \"trainer\" need mix file format version " +
                  std::to_string(kMixFileTempoVersion));
    }
    auto practice = readPracticeSettings(root);
    if (!practice) return std::unexpected(practice.error());
    mix.Practice = *practice;
  }
  if (const auto sections = root.find("sections"); sections != root.end()) {
    // A reader of version 1 would drop them without a word.
    if (number != kMixFileTempoVersion) {
      return fail("\"sections\" need mix file format version " +
                  std::to_string(kMixFileTempoVersion));
    }
    auto parsed = parseSections(*sections, mix.Frames);
    if (!parsed) return std::unexpected(parsed.error());
    mix.Sections = std::move(*parsed);
  }
  return mix;
}

Result<MixDocument> readMixFile(const std::string& path) {
  try {
    // The read is bounded by kMixFileLimit; its errors come back as they are.
    auto text = support::readTextFile(path, kMixFileLimit);
    if (!text) return std::unexpected(std::move(text.error()));
    auto mix = parseMixFile(*text, path);
    // Parse errors gain the file's path as a prefix.
    if (!mix) return support::failWrap(path, mix.error());
    return mix;
  } catch (const std::exception& error) {
    // Out of memory, or no current folder to resolve the stems' paths against.
    return fail("read " + path + ": " + error.what());
  }
}

Status saveMixFile(const MixDocument& mix, const std::string& path) {
  std::string text;
  try {
    // The text is built before any file is touched, so a failure here leaves the saved mix as it
    // was.
    text = mixFileText(mix, path);
  } catch (const Json::type_error&) {
    // JSON text is UTF-8: a path in another encoding cannot be written faithfully.
    return fail("save mix " + path + ": a stem's path is not valid UTF-8");
  } catch (const std::exception& error) {
    return fail("save mix " + path + ": " + error.what());
  }
  auto pending = support::PendingFile::create(path);
  if (!pending) return support::failWrap("save mix " + path, pending.error());
  support::FileDescriptor file(::open(pending->path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!file) return support::failWrap("save mix " + path, support::systemError(errno));
  const auto written = support::writeFull(file.get(), text.data(), text.size());
  // Closed explicitly so an error reported by close counts as a failed save.
  const int closed = file.close();
  if (!written || closed != 0) {
    return support::failWrap("save mix " + path,
                             support::systemError(written ? closed : written.error()));
  }
  // Commit runs only after a full write and a clean close; on any earlier failure the pending file
  // is never committed.
  if (auto committed = pending->commit(); !committed) {
    return support::failWrap("save mix " + path, committed.error());
  }
  return {};
}

Status checkMixStems(const MixDocument& mix) {
  for (const MixTrack& track : mix.Tracks) {
    // Asked before opening: opening a pipe waits for a writer.
    struct stat info {};
    // A stem whose stat fails is passed to the open below, which then reports the problem.
    if (::stat(track.Path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      return fail("stem " + track.Path +
                  " is not a regular file: a mix's stems must be files that can be read twice");
    }
    // Each stem is opened on its own to read its rate and length.
    auto opened = OpenStemStreams({track.Path});
    if (!opened) return std::unexpected(opened.error());
    // One stem whose rate or length differs from what was recorded refuses the whole mix.
    if (opened->SampleRate != mix.SampleRate || opened->Frames != mix.Frames) {
      return fail("stem " + track.Path + " has changed since the mix was saved: it has " +
                  std::to_string(opened->SampleRate) + " Hz and " + std::to_string(opened->Frames) +
                  " frames, the mix recorded " + std::to_string(mix.SampleRate) + " Hz and " +
                  std::to_string(mix.Frames) + " frames");
    }
  }
  return {};
}

Status checkMixSession(const MixDocument& mix, std::int64_t sampleRate, std::int64_t frames) {
  // The same comparison for stems already loaded into a session.
  if (sampleRate == mix.SampleRate && frames == mix.Frames) return {};
  return fail("the mix's stems have changed since the mix was saved: they have " +
              std::to_string(sampleRate) + " Hz and " + std::to_string(frames) +
              " frames, the mix recorded " + std::to_string(mix.SampleRate) + " Hz and " +
              std::to_string(mix.Frames) + " frames");
}

std::vector<std::string> mixStemPaths(const MixDocument& mix) {
  std::vector<std::string> paths;
  paths.reserve(mix.Tracks.size());
  // Paths are returned in track order.
  for (const MixTrack& track : mix.Tracks) paths.push_back(track.Path);
  return paths;
}

}  // namespace corvane::audioengine
