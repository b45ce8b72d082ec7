#include "audioengine/wav/wav_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/file_descriptor.h"
#include "support/system_error.h"

namespace corvane::audioengine {

using support::Status;

namespace {

void putLE(std::uint8_t* at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

Status writeWAVHeader(int fd, std::int64_t sampleRate, std::int64_t frames) {
  std::uint8_t header[44];
  const auto dataBytes = static_cast<std::uint32_t>(4 * frames);
  std::memcpy(header, "RIFF", 4);
  putLE(header + 4, 36 + dataBytes, 4);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  putLE(header + 16, 16, 4);
  putLE(header + 20, 1, 2);  // PCM
  putLE(header + 22, 2, 2);  // channels
  putLE(header + 24, static_cast<std::uint32_t>(sampleRate), 4);
  putLE(header + 28, static_cast<std::uint32_t>(4 * sampleRate), 4);
  putLE(header + 32, 4, 2);   // block align
  putLE(header + 34, 16, 2);  // bits per sample
  std::memcpy(header + 36, "data", 4);
  putLE(header + 40, dataBytes, 4);
  if (auto written = support::writeFull(fd, header, sizeof header); !written) {
    return support::failWrap("write wav header", support::systemError(written.error()));
  }
  return {};
}

}  // namespace corvane::audioengine
