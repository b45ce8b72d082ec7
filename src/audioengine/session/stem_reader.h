// The WAV stem reader: one RIFF/WAVE file (integer PCM of 8, 16, 24 or 32 bits, or 32-bit
// float; mono or stereo) read into one StemData that holds its data chunk as the file
// stores it, with its waveform overview measured in the same pass. Its messages reach the
// user unchanged.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audioengine/session/stem_data.h"
#include "audioengine/wav/wav_format.h"
#include "audioengine/wav/whole_file.h"
#include "support/error.h"
#include "support/file_descriptor.h"

namespace corvane::audioengine {

// Reads stems one after another. A regular file is read straight into the stem's own
// sample bytes, block by block, each block measured for the overview while it is still in
// the cache; a file without a size (a pipe, a device) is read whole into a buffer that is
// kept from file to file.
// A stem file opened and checked, its samples not read yet (or, for a file without a size,
// already read whole).
struct OpenedStem {
  std::string path;
  std::int64_t id = 0;
  support::FileDescriptor owned;  // the file, when opened here
  int fd = -1;
  struct stat info {};
  WavLayout layout;
  std::optional<StemData> whole;
};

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

  // The two halves of a read: opening and checking the file (with every refusal of the
  // reader), then reading its samples, which may happen on another thread.
  support::Result<OpenedStem> open(const std::string& path, std::int64_t id);
  support::Result<OpenedStem> openFrom(int fd, const std::string& path, std::int64_t id);
  static support::Result<StemData> finish(OpenedStem stem);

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
