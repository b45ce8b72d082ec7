#include "audioengine/wav/wav_format.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "support/text.h"

namespace corvane::audioengine {

using support::Error;
using support::Result;

namespace {

std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The chunk walk: the fields of the last "fmt " and "data" chunks. Without a "fmt " chunk
// the channel count stays 0.
struct Chunks {
  bool haveData = false;
  WavLayout layout;
};

// A chunk's id as a message shows it: as it stands when it is text, as it is for every
// chunk a writer means to write; quoted with escapes when it is not (the bytes where a
// chunk was expected are then audio or garbage, and must not reach a terminal raw).
std::string chunkName(std::string_view id) {
  const bool text = std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
  return text ? std::string(id) : support::quote(id);
}

Result<Chunks> walkChunks(const std::string& path, std::uint64_t size, WavBytes& bytes) {
  Chunks chunks;
  WavLayout& layout = chunks.layout;
  for (std::uint64_t offset = 12; size - offset >= 8;) {
    auto header = bytes.at(offset, 8);
    if (!header) return std::unexpected(std::move(header.error()));
    const std::string_view id(reinterpret_cast<const char*>(*header), 4);
    const std::uint64_t chunkSize = le32(*header + 4);
    if (offset + 8 + chunkSize > size) {
      return support::fail(path + " has a truncated " + chunkName(id) + " chunk");
    }
    if (id == "data") {
      chunks.haveData = true;
      layout.dataOffset = offset + 8;
      layout.dataSize = chunkSize;
    } else if (id == "fmt ") {
      if (chunkSize < 16) return support::fail(path + " has an invalid fmt chunk");
      auto body = bytes.at(offset + 8, 16);
      if (!body) return std::unexpected(std::move(body.error()));
      layout.tag = le16(*body);
      layout.channels = le16(*body + 2);
      layout.sampleRate = le32(*body + 4);
      layout.blockAlign = le16(*body + 12);
      layout.bitsPerSample = le16(*body + 14);
    }
    // The walk may step past the end by the pad byte; the loop test then ends it.
    offset += 8 + chunkSize + (chunkSize & 1);
    if (offset > size) break;
  }
  return chunks;
}

}  // namespace

bool startsRiffWave(const std::uint8_t* file) {
  return std::memcmp(file, "RIFF", 4) == 0 && std::memcmp(file + 8, "WAVE", 4) == 0;
}

Result<WavLayout> parseWav(const std::string& path, std::uint64_t size, WavBytes& bytes) {
  if (size < kMinimumWavFileSize) return support::fail(path + " is too small to be a wav file");
  auto start = bytes.at(0, 12);
  if (!start) return std::unexpected(std::move(start.error()));
  if (!startsRiffWave(*start)) return support::fail(path + " is not a RIFF/WAVE file");

  auto chunks = walkChunks(path, size, bytes);
  if (!chunks) return std::unexpected(std::move(chunks.error()));
  WavLayout layout = chunks->layout;
  if (!chunks->haveData) return support::fail(path + " is missing a data chunk");
  if (layout.channels != 1 && layout.channels != 2) {
    return support::fail(path + " must be mono or stereo");
  }
  if (layout.sampleRate == 0) return support::fail(path + " has an invalid sample rate");
  if (layout.blockAlign == 0) return support::fail(path + " has an invalid block align");
  if (layout.dataSize % layout.blockAlign != 0) {
    return support::fail(path + " has misaligned PCM data");
  }

  const int channels = layout.channels;
  const int bits = layout.bitsPerSample;
  if (layout.tag == kFormatPCM) {
    if (auto error = pcmBitDepthError(bits)) return support::failWrap(path, *error);
  } else if (layout.tag == kFormatFloat) {
    if (bits != 32) {
      return support::fail(path + " uses unsupported float bit depth " + std::to_string(bits));
    }
    if (layout.dataSize % (4 * static_cast<std::uint64_t>(channels)) != 0) {
      return support::failWrap(path, Error("invalid float pcm data length"));
    }
  } else {
    return support::fail(path + " uses unsupported wav format " + std::to_string(layout.tag));
  }
  // The frame count follows the block align while the decoders step by whole samples; a
  // file on which the two disagree would decode to noise or past its frames, so it is
  // refused once everything else about it has been found acceptable.
  layout.samples = sampleFormat(layout.tag, bits, channels);
  if (layout.blockAlign != layout.samples->stride) {
    return support::fail(path + " has block align " + std::to_string(layout.blockAlign) +
                         ", expected " + std::to_string(layout.samples->stride) +
                         " for its channels and bit depth");
  }
  layout.frames = static_cast<std::int64_t>(layout.dataSize / layout.blockAlign);
  return layout;
}

std::optional<std::int64_t> framesPromised(const std::uint8_t* file, std::size_t available,
                                           std::size_t size) {
  if (available < kMinimumWavFileSize || !startsRiffWave(file)) {
    return std::nullopt;
  }
  const std::uint8_t* fmt = nullptr;
  std::optional<std::uint64_t> dataSize;
  for (std::size_t offset = 12; offset + 8 <= available;) {
    const std::uint8_t* header = file + offset;
    const std::uint64_t chunkSize = le32(header + 4);
    if (offset + 8 + chunkSize > size) return std::nullopt;
    if (std::memcmp(header, "data", 4) == 0) dataSize = chunkSize;
    if (std::memcmp(header, "fmt ", 4) == 0 && chunkSize >= 16 && offset + 24 <= available) {
      fmt = header + 8;
    }
    offset += 8 + chunkSize + (chunkSize & 1);
  }
  if (fmt == nullptr || !dataSize) return std::nullopt;
  const SampleFormat* format = sampleFormat(le16(fmt), le16(fmt + 14), le16(fmt + 2));
  if (format == nullptr || le16(fmt + 12) != format->stride || *dataSize % format->stride != 0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*dataSize / format->stride);
}

}  // namespace corvane::audioengine
