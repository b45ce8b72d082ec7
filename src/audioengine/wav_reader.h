// The WAV stem reader: one RIFF/WAVE file (integer PCM of 8, 16, 24 or 32 bits, or 32-bit
// float; mono or stereo) decoded into one StemData of interleaved stereo doubles with its
// waveform overview. Its messages reach the user unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audioengine/sample_decoding.h"
#include "audioengine/state_model.h"
#include "audioengine/whole_file.h"
#include "support/error.h"

namespace corvane::audioengine {

class PrefaultedSamples;

// Reads stems one after another and keeps the buffer that holds the raw file between
// them, so a session costs one raw buffer (the size of its largest file) instead of a
// fresh allocation, and fresh page faults, for every file.
class StemReader {
 public:
  static constexpr std::size_t kMaxUnsizedFileBytes = WholeFileReader::kMaxUnsizedFileBytes;

  // `maxUnsizedFileBytes` other than the default is for tests.
  explicit StemReader(std::size_t maxUnsizedFileBytes = kMaxUnsizedFileBytes);
  StemReader(const StemReader&) = delete;
  StemReader& operator=(const StemReader&) = delete;
  ~StemReader();

  // Reads and decodes the file at `path`; `id` becomes the stem's ID.
  support::Result<StemData> read(const std::string& path, std::int64_t id);
  // The same for the file `path` already open at `fd` (left open); -1 opens it.
  support::Result<StemData> readFrom(int fd, const std::string& path, std::int64_t id);

  // Gives the raw buffer back; the next read allocates again.
  void release() { file_.release(); }

 private:
  support::Result<StemData> readStem(int fd, const std::string& path, std::int64_t id);
  // Starts a sample array of `frames` frames, as the file's first bytes promise, so its
  // pages are faulted in while the rest is read; the checks of the whole file decide
  // whether the decoder takes it.
  void prepareSamples(std::optional<std::int64_t> frames);

  WholeFileReader file_;
  std::unique_ptr<PrefaultedSamples> pending_;
};

// Reads one stem with a reader of its own.
support::Result<StemData> loadStem(const std::string& path, std::int64_t id);

// The stem's name: the base name of `path` with its extension cut off
// (Drum.Loop.WAV gives Drum.Loop).
std::string stemName(std::string_view path);

}  // namespace corvane::audioengine
