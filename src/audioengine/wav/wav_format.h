// wav/: WAV files as the engine meets them: the format parse, sample decoding, the
// whole-file reader, a file's bytes read in place, and the header of the files written.
// It knows no stems or sessions; below it is dsp/ alone, for the processor features the
// decoders choose their instructions by.
//
// The RIFF/WAVE parse of the stem reader: the chunk walk and the checks of the format,
// in the reader's order and with its messages, over a file held whole in memory or read
// piece by piece from disk. The loader and the streaming render share it, so a file is
// refused by both with the same words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "audioengine/wav/sample_decoding.h"
#include "support/error.h"

namespace corvane::audioengine {

inline constexpr std::size_t kMinimumWavFileSize = 44;

// Gives the parse the bytes of one file.
class WavBytes {
 public:
  virtual ~WavBytes() = default;
  // `count` bytes (at most 16) from `offset`; the parse only asks for bytes inside the
  // file's size.
  virtual support::Result<const std::uint8_t*> at(std::uint64_t offset, std::size_t count) = 0;
};

// A file that the reader accepts: its format and where its sample data lies.
struct WavLayout {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint64_t dataOffset = 0;  // from the start of the file
  std::uint64_t dataSize = 0;
  std::int64_t frames = 0;
  const SampleFormat* samples = nullptr;  // the decoder of the data
};

// Walks the chunks of a file of `size` bytes and checks it. Every refusal names `path`
// as the reader's messages do.
support::Result<WavLayout> parseWav(const std::string& path, std::uint64_t size, WavBytes& bytes);

// Whether the first 12 bytes of a file are a RIFF header of form WAVE.
bool startsRiffWave(const std::uint8_t* file);

// The frame count that a file's first `available` bytes promise, if they look like a file
// the reader takes, with `size` standing for the file's length. Only a guess for starting
// work early: parseWav on the whole file decides.
std::optional<std::int64_t> framesPromised(const std::uint8_t* file, std::size_t available,
                                           std::size_t size);

}  // namespace corvane::audioengine
