// Feeds arbitrary bytes to the WAV stem reader as a file: it must answer with a stem or
// an error, never crash, and a stem must hold exactly what it claims. The streaming render's
// stems must agree: the same refusal word for word, or the same samples block by block.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audioengine/mix_renderer.h"
#include "audioengine/session/stem_reader.h"
#include "audioengine/session/stem_stream.h"
#include "audioengine/session/waveform_overview.h"

namespace {

int memoryFile() {
  static const int fd = ::memfd_create("wav_reader_fuzz", MFD_CLOEXEC);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memoryFile();
  if (fd < 0 || ::ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto stem = corvane::audioengine::loadStem(path, 5);
  if (stem) {
    const auto& s = *stem;
    if (s.ID != 5 || s.SampleRate <= 0 || s.Frames < 0) std::abort();
    if (!s.Samples || s.Samples->frames() != s.Frames) std::abort();
    if (s.Waveform.size() != corvane::audioengine::kWaveformPoints) std::abort();
    for (double peak : s.Waveform) {
      if (peak < 0) std::abort();
    }
  } else if (stem.error().message().empty()) {
    std::abort();
  }
  auto streams = corvane::audioengine::OpenStemStreams({path});
  if (!stem) {
    if (streams || streams.error().message() != stem.error().message()) std::abort();
    return 0;
  }
  if (!streams || streams->Frames != stem->Frames || streams->SampleRate != stem->SampleRate) {
    std::abort();
  }
  const std::vector<double> samples = stem->Samples->decoded();
  constexpr std::int64_t kBlock = corvane::audioengine::kExportBlockFrames;
  for (std::int64_t first = 0; first < stem->Frames; first += kBlock) {
    const std::int64_t count = std::min(kBlock, stem->Frames - first);
    auto block = streams->Sources[0]->block(first, count);
    if (!block || block->size() != static_cast<std::size_t>(2 * count)) std::abort();
    // Bit for bit, NaN included.
    if (std::memcmp(block->data(), samples.data() + 2 * first, block->size_bytes()) != 0) {
      std::abort();
    }
  }
  return 0;
}
