/*
 * Turns one WAV file into a StemData in two steps: open or openFrom checks the file and parses its
 * layout, then finish reads the data chunk into the stem's own sample bytes. For a regular file
 * with a size, only the header is read at parse time, through FileWavBytes; finish then fills the
 * samples block by block with readAt, measuring each block for the waveform overview through
 * takeStem and measure, and compares fstat results to confirm the file did not change. A file with
 * no size is read whole into the reader's reused buffer during openFrom, parsed from memory, and
 * finished at once; its stem rides in OpenedStem::whole, and finish hands it back. read and
 * readFrom run both steps in a row.
 */
#include "audioengine/session/stem_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "audioengine/session/stem_samples.h"
#include "audioengine/session/waveform_overview.h"
#include "audioengine/wav/wav_file_bytes.h"
#include "audioengine/wav/wav_format.h"
#include "support/file_descriptor.h"
#include "support/system_error.h"

namespace corvane::audioengine {

using support::Result;
using support::Status;

namespace {

// The parse's view of a file read whole.
class MemoryWavBytes final : public WavBytes {
 public:
  explicit MemoryWavBytes(const std::uint8_t* file) : file_(file) {}
  // Returns the address of `offset` inside the buffer that holds the whole file; the requested
  // length is not used here.
  Result<const std::uint8_t*> at(std::uint64_t offset, std::size_t) override {
    return file_ + offset;
  }

 private:
  const std::uint8_t* file_;
};

// Measures the frames [first, first + count) of `samples` for the overview: by their peaks
// straight from the bytes, or, where the overview needs the values, decoded a step at a
// time through a buffer that stays in the cache.
void measure(const StemSamples& samples, std::int64_t first, std::int64_t count,
             WaveformBuilder& overview) {
  // When the overview works from peaks alone, the peaks come straight from the stored bytes and
  // nothing is decoded.
  if (!overview.needsValues()) {
    overview.addPeaks(count, [&samples, first](std::int64_t offset, std::int64_t n) {
      return samples.peak(first + offset, n);
    });
    return;
  }
  constexpr std::int64_t kStepFrames = 1024;
  // 1024 stereo frames as doubles take 16 KiB of stack, so the values are still cached when add
  // reads them.
  double step[2 * kStepFrames];
  for (std::int64_t frame = first; frame < first + count; frame += kStepFrames) {
    // The last step may be short: for first 0 and count 2500, the steps take 1024, 1024 and 452
    // frames.
    const std::int64_t n = std::min(kStepFrames, first + count - frame);
    samples.decode(frame, n, step);
    overview.add(step, n);
  }
}

// The stem of a checked file, its sample bytes filled by `fill(bytes, offset)`, which
// copies the data chunk's bytes [offset, offset + bytes.size()) into `bytes`; each piece is
// measured for the overview right after it is filled.
template <typename Fill>
Result<StemData> takeStem(const std::string& path, std::int64_t id, const WavLayout& layout,
                          std::size_t pieceBytes, Fill&& fill) {
  StemData stem;
  stem.ID = id;
  stem.Name = stemName(path);
  stem.Path = path;
  stem.SampleRate = layout.sampleRate;
  stem.Frames = layout.frames;
  std::shared_ptr<StemSamples> samples;
  try {
    // Everything is allocated before any byte is read, so a stem too large for memory is refused
    // with its frame count instead of failing partway.
    samples = std::make_shared<StemSamples>(*layout.samples, layout.frames);
  } catch (const std::bad_alloc&) {
    return support::failWrap(
        path + " is too large to load (" + std::to_string(stem.Frames) + " frames)",
        support::systemError(ENOMEM));
  }
  const std::size_t stride = layout.samples->stride;
  // Pieces hold whole frames: a 256 KiB block with a 4-byte stride gives 65536 frames, and a
  // stride larger than the block still gives one frame per piece.
  const std::size_t pieceFrames = std::max<std::size_t>(1, pieceBytes / stride);
  WaveformBuilder overview(layout.frames);
  std::span<std::uint8_t> bytes = samples->bytes();
  for (std::int64_t frame = 0; frame < layout.frames;) {
    // The last piece takes what is left: with 100000 frames and 65536 per piece, the pieces are
    // 65536 and 34464 frames.
    const auto n = static_cast<std::int64_t>(
        std::min<std::size_t>(pieceFrames, static_cast<std::size_t>(layout.frames - frame)));
    const std::size_t offset = static_cast<std::size_t>(frame) * stride;
    // On a failed fill, the error is returned and the partly filled samples are dropped with
    // `samples`.
    if (auto status = fill(bytes.subspan(offset, static_cast<std::size_t>(n) * stride), offset);
        !status) {
      return support::fail(std::move(status.error()));
    }
    // Measured right after filling, while this piece's bytes are still in the cache.
    measure(*samples, frame, n, overview);
    frame += n;
  }
  stem.Waveform = overview.finish();
  // Moved in last, after the overview is finished, so a stem that is returned always holds every
  // frame filled.
  stem.Samples = std::move(samples);
  return stem;
}

}  // namespace

StemReader::StemReader(std::size_t maxUnsizedFileBytes) : file_(maxUnsizedFileBytes) {}

Result<StemData> StemReader::read(const std::string& path, std::int64_t id) {
  auto opened = open(path, id);
  if (!opened) return support::fail(std::move(opened.error()));
  return finish(std::move(*opened));
}

Result<StemData> StemReader::readFrom(int fd, const std::string& path, std::int64_t id) {
  auto opened = openFrom(fd, path, id);
  if (!opened) return support::fail(std::move(opened.error()));
  return finish(std::move(*opened));
}

// The descriptor moves into the OpenedStem only on success; on a refusal, `file` closes it when it
// goes out of scope.
Result<OpenedStem> StemReader::open(const std::string& path, std::int64_t id) {
  support::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return support::failWrap("read " + path, support::systemError(errno));
  auto opened = openFrom(file.get(), path, id);
  if (opened) opened->owned = std::move(file);
  return opened;
}

Result<OpenedStem> StemReader::openFrom(int fd, const std::string& path, std::int64_t id) {
  OpenedStem stem;
  stem.path = path;
  stem.id = id;
  stem.fd = fd;
  // A failed fstat, a file that is not regular, and a size of 0 all leave no size to read by, so
  // the file is read whole now; its layout keeps only the rate and frame count, which are what the
  // loader's checks use.
  if (::fstat(fd, &stem.info) != 0 || !S_ISREG(stem.info.st_mode) || stem.info.st_size == 0) {
    auto whole = readWhole(fd, path, id);
    if (!whole) return support::fail(std::move(whole.error()));
    stem.whole = std::move(*whole);
    stem.layout.sampleRate = static_cast<std::uint32_t>(stem.whole->SampleRate);
    stem.layout.frames = stem.whole->Frames;
    return stem;
  }
  const auto size = static_cast<std::uint64_t>(stem.info.st_size);
  FileWavBytes header(fd, path, size);
  // Only the header is read here, through reads at offsets; the samples stay in the file until
  // finish.
  auto layout = parseWav(path, size, header);
  if (!layout) return support::fail(std::move(layout.error()));
  stem.layout = *layout;
  return stem;
}

// Static, since all it needs is in `opened`; this lets the loader run it on another thread.
Result<StemData> StemReader::finish(OpenedStem opened) {
  if (opened.whole) return std::move(*opened.whole);
  const int fd = opened.fd;
  const std::string& path = opened.path;
  const WavLayout& layout = opened.layout;
  auto stem = takeStem(path, opened.id, layout, kReadBlockBytes,
                       [&](std::span<std::uint8_t> into, std::size_t offset) -> Status {
                         auto got =
                             readAt(fd, into.data(), into.size(), layout.dataOffset + offset);
                         if (!got) return support::failWrap("read " + path, got.error());
                         // Fewer bytes than asked for means the file is now shorter than the size
                         // it was checked at.
                         if (*got < into.size()) {
                           return support::fail(path + " changed while it was read");
                         }
                         return {};
                       });
  if (!stem) return stem;
  // The bytes held are the file that was checked only if nothing wrote to it meanwhile.
  struct stat after {};
  // The identity taken before parsing is compared with a fresh fstat after the last block.
  if (::fstat(fd, &after) != 0 || !FileIdentity(opened.info).same(after)) {
    return support::fail(path + " changed while it was read");
  }
  return stem;
}

Result<StemData> StemReader::readWhole(int fd, const std::string& path, std::int64_t id) {
  // file_ is reused from stem to stem, so its bytes stay valid only until the next whole read on
  // this reader; takeStem copies them into the stem before returning.
  if (auto status = file_.readFrom(fd, path); !status) {
    return support::fail(std::move(status.error()));
  }
  MemoryWavBytes bytes(file_.data());
  auto layout = parseWav(path, file_.size(), bytes);
  if (!layout) return support::fail(std::move(layout.error()));
  const std::uint8_t* data = file_.data() + layout->dataOffset;
  return takeStem(path, id, *layout, kReadBlockBytes,
                  [data](std::span<std::uint8_t> into, std::size_t offset) -> Status {
                    std::memcpy(into.data(), data + offset, into.size());
                    return {};
                  });
}

Result<StemData> loadStem(const std::string& path, std::int64_t id) {
  StemReader reader;
  return reader.read(path, id);
}

// Only '/' separates directories, and the dot is searched for in the base name only: /a.b/c gives
// c, and .wav gives an empty name.
std::string stemName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return std::string(base);
  return std::string(base.substr(0, dot));
}

}  // namespace corvane::audioengine
