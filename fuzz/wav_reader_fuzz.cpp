// Feeds arbitrary bytes to the WAV stem reader as a file: it must answer with a stem or
// an error, never crash, and a stem must hold exactly what it claims.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "audioengine/wav_reader.h"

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
    if (!s.Samples || s.Samples->size() != 2 * static_cast<std::size_t>(s.Frames)) std::abort();
    if (s.Waveform.size() != corvane::audioengine::kWaveformPoints) std::abort();
    for (double peak : s.Waveform) {
      if (peak < 0) std::abort();
    }
  } else if (stem.error().message().empty()) {
    std::abort();
  }
  return 0;
}
