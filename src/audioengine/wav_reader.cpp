/*
 * Reads one WAV stem into a StemData. The file's bytes land in the reader's whole-file buffer, and
 * a callback passed to that read may reserve the sample array early from the frame count the
 * header promises. parseWav then checks the bytes and gives the layout, and decodeWithOverview
 * fills the array and measures the waveform in one pass. The early array lives in pending_ only
 * from the read to the decode: readFrom drops it after every read, so it never carries over to the
 * next stem.
 */
#include "audioengine/wav_reader.h"

#include <cerrno>
#include <new>
#include <utility>

#include "audioengine/sample_prefault.h"
#include "audioengine/wav_format.h"
#include "audioengine/waveform_overview.h"
#include "support/system_error.h"

namespace corvane::audioengine {

using support::Result;

namespace {

// The parse's view of a file read whole.
class MemoryWavBytes final : public WavBytes {
 public:
  explicit MemoryWavBytes(const std::uint8_t* file) : file_(file) {}
  // The whole file is in memory, so a view at an offset is just a pointer into it; the requested
  // length is not needed.
  Result<const std::uint8_t*> at(std::uint64_t offset, std::size_t) override {
    return file_ + offset;
  }

 private:
  const std::uint8_t* file_;
};

}  // namespace

StemReader::StemReader(std::size_t maxUnsizedFileBytes) : file_(maxUnsizedFileBytes) {}

StemReader::~StemReader() = default;

void StemReader::prepareSamples(std::optional<std::int64_t> frames) {
  // Cleared first, so an array reserved for an earlier stem never survives a stem too short to
  // reserve one.
  pending_.reset();
  // Only where a helper thread would fault the array in; smaller stems gain nothing.
  if (!frames || *frames < PrefaultedSamples::kPrefaultFrames) return;
  try {
    pending_ = std::make_unique<PrefaultedSamples>(*frames);
  } catch (const std::bad_alloc&) {
    // Left to the decoder, after the checks, which then report it.
  }
}

Result<StemData> StemReader::read(const std::string& path, std::int64_t id) {
  // An fd of -1 makes readStem read by path rather than from an open descriptor.
  return readFrom(-1, path, id);
}

Result<StemData> StemReader::readFrom(int fd, const std::string& path, std::int64_t id) {
  auto stem = readStem(fd, path, id);
  pending_.reset();  // an array that the file's checks did not confirm
  return stem;
}

Result<StemData> StemReader::readStem(int fd, const std::string& path, std::int64_t id) {
  auto prepare = [this](const std::uint8_t* bytes, std::size_t available, std::size_t size) {
    prepareSamples(framesPromised(bytes, available, size));
  };
  auto status = fd < 0 ? file_.read(path, prepare) : file_.readFrom(fd, path, prepare);
  if (!status) return support::fail(std::move(status.error()));
  MemoryWavBytes bytes(file_.data());
  auto layout = parseWav(path, file_.size(), bytes);
  if (!layout) return support::fail(std::move(layout.error()));

  StemData stem;
  stem.ID = id;
  stem.Name = stemName(path);
  stem.Path = path;
  stem.SampleRate = layout->sampleRate;
  stem.Frames = layout->frames;
  try {
    std::unique_ptr<PrefaultedSamples> samples = std::move(pending_);
    // The early array is kept only if the parsed layout agrees: a header promising 100000 frames
    // that parses as 99000 gets a fresh array.
    if (!samples || samples->frames() != stem.Frames) {
      samples.reset();
      samples = std::make_unique<PrefaultedSamples>(stem.Frames);
    }
    stem.Waveform =
        decodeWithOverview(file_.data() + layout->dataOffset, *layout->samples, *samples);
    stem.Samples = samples->take();
  } catch (const std::bad_alloc&) {
    return support::failWrap(
        path + " is too large to load (" + std::to_string(stem.Frames) + " frames)",
        support::systemError(ENOMEM));
  }
  return stem;
}

Result<StemData> loadStem(const std::string& path, std::int64_t id) {
  StemReader reader;
  return reader.read(path, id);
}

std::string stemName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // The extension is cut from the base name only, so a dot in a directory never counts: a/b.c/d
  // gives d.
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return std::string(base);
  return std::string(base.substr(0, dot));
}

}  // namespace corvane::audioengine
