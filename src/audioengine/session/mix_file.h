// A saved mix: the stems of one song, every setting of each track and the A-B loop, as
// one JSON document that the window saves and opens and corvane-mix renders and plays.
//
//   {"format": "corvane-mix", "version": 1, "sampleRate": 48000, "frames": 480000,
//    "tracks": [{"path": "stems/drums.wav", "gain": 0.8, "muted": false, "solo": false,
//                "pan": 0, "low": {"freq": 90, "gainDB": 4, "q": 0.7}}, ...],
//    "loop": {"start": 48000, "end": 96000, "looping": true}}
//
// A stem path is relative to the mix file's folder when the stem lies in it or below it,
// so a folder of stems with its mix can move as a whole; otherwise it is absolute. A band
// is left out while it has never been set (the track then has no filter there), and the
// loop while it is not set. Bands hold the values as asked for, before their clamps.
//
// A mix played at another speed or key than 1 and 0, or with sections, is version 2,
// which adds the speed and key after "frames": "speed": 0.75, "key": -2, and the sections
// after everything, in start order: "sections": [{"name": "Verse 1", "start": 48000}, ...]
// (left out while there are none). Any other mix is written as version 1, as before there
// were speed, key and sections, and a version 1 file opens at speed 1 and key 0 with no
// sections.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "audioengine/dsp/tempo.h"
#include "audioengine/session/loop_range.h"
#include "audioengine/session/practice.h"
#include "audioengine/session/sections.h"
#include "audioengine/session/track_settings.h"
#include "support/error.h"

namespace corvane::audioengine {

inline constexpr std::int64_t kMixFileVersion = 1;
inline constexpr std::int64_t kMixFileTempoVersion = 2;  // with "speed", "key" and "sections"
inline constexpr const char* kMixFileFormat = "corvane-mix";
inline constexpr const char* kMixFileExtension = ".corvane-mix.json";
// The most a mix or settings file is read of: a mix of hundreds of stems takes a few
// hundred kilobytes; more is not such a file.
inline constexpr std::size_t kMixFileLimit = 16 << 20;

struct MixTrack {
  std::string Path;  // absolute, or as given when the document was made
  TrackSettings Settings{};
};

struct MixDocument {
  std::int64_t SampleRate = 0;  // of every stem, as recorded
  std::int64_t Frames = 0;      // of every stem, as recorded
  std::vector<MixTrack> Tracks;
  LoopState Loop;
  TempoSettings Tempo;
  PracticeSettings Practice;      // the song's tempo, the count-in and the trainer
  std::vector<Section> Sections;  // in start order, as SectionList keeps them
};

// The document's text as saved at `mixPath`.
std::string mixFileText(const MixDocument& mix, const std::string& mixPath);

// "not valid JSON: ..." for an error the JSON parser threw (a syntax error, or a number
// too large for a double), without the parser's own bracketed tag: the rest says where.
// Shared by the mix files and corvane-mix's settings files.
std::string invalidJSONMessage(const std::exception& error);

// The document of a file's text read from `mixPath`, relative stem paths resolved against
// its folder. Refuses malformed JSON, another format or version, and any value out of
// place, saying what and where; nothing is half read.
support::Result<MixDocument> parseMixFile(std::string_view text, const std::string& mixPath);

// Reads and parses the file at `path`; every refusal names the file.
support::Result<MixDocument> readMixFile(const std::string& path);

// Writes the document to `path` through a temporary file beside it, renamed over it at
// the end, so a failed save leaves an earlier file at `path` as it was.
support::Status saveMixFile(const MixDocument& mix, const std::string& path);

// Checks that every stem is a file that can be opened and still has the rate and length
// recorded; the first that fails is named. Reads the files' headers only. A stem that
// cannot be read twice (a pipe, a device) is refused: this check reads it once and the
// load again, and the second read would wait for ever.
support::Status checkMixStems(const MixDocument& mix);

// The refusal of a loaded session whose rate or length is not the one recorded.
support::Status checkMixSession(const MixDocument& mix, std::int64_t sampleRate,
                                std::int64_t frames);

// The stem paths, in track order.
std::vector<std::string> mixStemPaths(const MixDocument& mix);

}  // namespace corvane::audioengine
