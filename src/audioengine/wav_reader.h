// The WAV stem reader: one RIFF/WAVE file (integer PCM of 8, 16, 24 or 32 bits, or 32-bit
// float; mono or stereo) read into one StemData that holds its data chunk as the file
// stores it, with its waveform overview measured in the same pass. Its messages reach the
// user unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "audioengine/state_model.h"
#include "audioengine/whole_file.h"
#include "support/error.h"

namespace corvane::audioengine {

// Reads stems one after another. A regular file is read straight into the stem's own
// sample bytes, block by block, each block measured for the overview while it is still in
// the cache; a file without a size (a pipe, a device) is read whole into a buffer that is
// kept from file to file.
class StemReader {
 public:
  static constexpr std::size_t kMaxUnsizedFileBytes = WholeFileReader::kMaxUnsizedFileBytes;
  // Bytes of sample data read per read call.
  static constexpr std::size_t kReadBlockBytes = 256 * 1024;

  // `maxUnsizedFileBytes` other than the default is for tests.
  explicit StemReader(std::size_t maxUnsizedFileBytes = kMaxUnsizedFileBytes);
  StemReader(const StemReader&) = delete;
  StemReader& operator=(const StemReader&) = delete;

  // Reads the file at `path`; `id` becomes the stem's ID.
  support::Result<StemData> read(const std::string& path, std::int64_t id);
  // The same for the file `path` already open at `fd` (left open).
  support::Result<StemData> readFrom(int fd, const std::string& path, std::int64_t id);

  // Gives the whole-file buffer back; the next such read allocates again.
  void release() { file_.release(); }

 private:
  support::Result<StemData> readWhole(int fd, const std::string& path, std::int64_t id);

  WholeFileReader file_;
};

// Reads one stem with a reader of its own.
support::Result<StemData> loadStem(const std::string& path, std::int64_t id);

// The stem's name: the base name of `path` with its extension cut off
// (Drum.Loop.WAV gives Drum.Loop).
std::string stemName(std::string_view path);

}  // namespace corvane::audioengine
