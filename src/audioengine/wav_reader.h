// The WAV stem reader: one RIFF/WAVE file (integer PCM of 8, 16, 24 or 32 bits, or 32-bit
// float; mono or stereo) decoded into one StemData of interleaved stereo doubles with its
// waveform overview. Its messages reach the user unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audioengine/state_model.h"
#include "support/error.h"

namespace corvane::audioengine {

// Reads stems one after another and keeps the buffer that holds the raw file between
// them, so a session costs one raw buffer (the size of its largest file) instead of a
// fresh allocation, and fresh page faults, for every file.
class StemReader {
 public:
  // The most bytes read from a file that has no size of its own (a pipe or a device)
  // before it is refused: no RIFF file is longer than its 32-bit size field allows.
  static constexpr std::size_t kMaxUnsizedFileBytes = (std::size_t{1} << 32) + 7;

  // `maxUnsizedFileBytes` other than the default is for tests.
  explicit StemReader(std::size_t maxUnsizedFileBytes = kMaxUnsizedFileBytes);
  StemReader(const StemReader&) = delete;
  StemReader& operator=(const StemReader&) = delete;
  ~StemReader();

  // Reads and decodes the file at `path`; `id` becomes the stem's ID.
  support::Result<StemData> read(const std::string& path, std::int64_t id);

  // Gives the raw buffer back; the next read allocates again.
  void release();

 private:
  struct PendingSamples;

  support::Status readFile(const std::string& path);
  support::Result<StemData> readStem(const std::string& path, std::int64_t id);
  // Starts a sample array of `frames` frames, as the file's first bytes promise, so its
  // pages are faulted in while the rest is read; the checks of the whole file decide
  // whether the decoder takes it.
  void prepareSamples(std::optional<std::int64_t> frames);

  std::size_t maxUnsizedFileBytes_;
  std::uint8_t* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t length_ = 0;
  std::unique_ptr<PendingSamples> pending_;
};

// Reads one stem with a reader of its own.
support::Result<StemData> loadStem(const std::string& path, std::int64_t id);

// Fills `destination` (interleaved stereo) from integer PCM `data` of `channels` channels;
// a mono sample goes to both sides. A partial frame at the end is ignored, and frames
// beyond the room of `destination` are not decoded.
support::Status decodePCM(std::span<double> destination, std::span<const std::uint8_t> data,
                          int channels, int bits);

// One integer sample of `bits` bits (8, 16, 24 or 32) from the first bits/8 bytes, scaled
// to -1 up to (not including) +1. The caller has checked the bit depth.
double decodePCMSample(std::span<const std::uint8_t> bytes, int bits);

// Fills `destination` from 32-bit float `data`, widened exactly; fails when the data is
// not a whole number of frames. Frames beyond the room of `destination` are not decoded.
support::Status decodeFloat32(std::span<double> destination, std::span<const std::uint8_t> data,
                              int channels);

// The stem's name: the base name of `path` with its extension cut off
// (Drum.Loop.WAV gives Drum.Loop).
std::string stemName(std::string_view path);

}  // namespace corvane::audioengine
