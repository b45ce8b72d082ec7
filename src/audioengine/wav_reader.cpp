#include "audioengine/wav_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "audioengine/session_loader.h"
#include "support/system_error.h"

namespace corvane::audioengine {

using support::Error;
using support::Result;
using support::Status;

namespace {

constexpr std::size_t kMinimumFileSize = 44;
constexpr std::uint16_t kFormatPCM = 1;
constexpr std::uint16_t kFormatFloat = 3;

// Whether the first 12 bytes of a file are a RIFF header of form WAVE.
bool startsRiffWave(const std::uint8_t* file) {
  return std::memcmp(file, "RIFF", 4) == 0 && std::memcmp(file + 8, "WAVE", 4) == 0;
}

std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// One integer sample of Bytes bytes, little-endian, scaled by 2^-(bits-1). Every value is
// exact in a double.
template <int Bytes>
double pcmSample(const std::uint8_t* p) {
  if constexpr (Bytes == 1) {
    return (static_cast<int>(p[0]) - 128) * 0x1p-7;
  } else if constexpr (Bytes == 2) {
    return static_cast<std::int16_t>(le16(p)) * 0x1p-15;
  } else if constexpr (Bytes == 3) {
    // The three bytes go to the top of a 32-bit word; the arithmetic shift brings the
    // sign of the third byte down with them.
    const auto word = (static_cast<std::uint32_t>(p[0]) << 8) |
                      (static_cast<std::uint32_t>(p[1]) << 16) |
                      (static_cast<std::uint32_t>(p[2]) << 24);
    return (static_cast<std::int32_t>(word) >> 8) * 0x1p-23;
  } else {
    return static_cast<std::int32_t>(le32(p)) * 0x1p-31;
  }
}

static_assert(std::endian::native == std::endian::little,
              "samples are read in the machine's byte order, which must be the file's");

double floatSample(const std::uint8_t* p) {
  float value;
  std::memcpy(&value, p, sizeof value);  // the machine is little-endian, like the file
  return static_cast<double>(value);
}

template <int Bytes, bool Float>
double sampleAt(const std::uint8_t* p) {
  if constexpr (Float) {
    return floatSample(p);
  } else {
    return pcmSample<Bytes>(p);
  }
}

// The interleaved stereo values of a file's sample data, decoded as they are read: the
// sample array is built from it in one pass, without first being filled with zeros. A
// mono sample is read twice, once for each side. Only for data inside a whole file's
// buffer (see the 24-bit case).
template <int Bytes, int Channels, bool Float>
class DecodingIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = double;
  using difference_type = std::ptrdiff_t;
  using pointer = const double*;
  using reference = double;

  DecodingIterator() = default;
  DecodingIterator(const std::uint8_t* data, std::ptrdiff_t index) : data_(data), index_(index) {}

  double operator*() const {
    const std::ptrdiff_t sample = Channels == 2 ? index_ : index_ >> 1;
    const std::uint8_t* p = data_ + sample * Bytes;
    if constexpr (Bytes == 3) {
      // One 4-byte load that ends with the sample: its three bytes land in the top of the
      // word, and the arithmetic shift drops the byte before them and extends the sign.
      // The sample data sits inside the file's buffer, behind at least the RIFF header,
      // so that byte is always there.
      std::uint32_t word;
      std::memcpy(&word, p - 1, sizeof word);
      return (static_cast<std::int32_t>(word) >> 8) * 0x1p-23;
    } else {
      return sampleAt<Bytes, Float>(p);
    }
  }
  double operator[](std::ptrdiff_t n) const { return *(*this + n); }
  DecodingIterator& operator++() { return ++index_, *this; }
  DecodingIterator operator++(int) { return {data_, index_++}; }
  DecodingIterator& operator--() { return --index_, *this; }
  DecodingIterator operator--(int) { return {data_, index_--}; }
  DecodingIterator& operator+=(std::ptrdiff_t n) { return index_ += n, *this; }
  DecodingIterator& operator-=(std::ptrdiff_t n) { return index_ -= n, *this; }
  friend DecodingIterator operator+(DecodingIterator it, std::ptrdiff_t n) { return it += n; }
  friend DecodingIterator operator+(std::ptrdiff_t n, DecodingIterator it) { return it += n; }
  friend DecodingIterator operator-(DecodingIterator it, std::ptrdiff_t n) { return it -= n; }
  friend std::ptrdiff_t operator-(DecodingIterator a, DecodingIterator b) {
    return a.index_ - b.index_;
  }
  friend auto operator<=>(DecodingIterator a, DecodingIterator b) { return a.index_ <=> b.index_; }
  friend bool operator==(DecodingIterator a, DecodingIterator b) { return a.index_ == b.index_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::ptrdiff_t index_ = 0;
};

// Everything the reader does with the samples of one format (sample size, channels,
// integer or float), compiled once per format so the inner loops have no branches.
struct SampleFormat {
  std::size_t stride;  // bytes per frame
  // Decodes `frames` frames into interleaved stereo at `dst`.
  void (*decodeFrames)(double* dst, const std::uint8_t* src, std::size_t frames);
  // Appends frames [first, last) to `samples`, which has room for them.
  void (*appendFrames)(std::vector<double>& samples, const std::uint8_t* src, std::int64_t first,
                       std::int64_t last);
};

template <int Bytes, int Channels, bool Float>
struct FormatOf {
  static constexpr std::size_t stride = static_cast<std::size_t>(Bytes) * Channels;

  static void decodeFrames(double* dst, const std::uint8_t* src, std::size_t frames) {
    for (std::size_t i = 0; i < frames; ++i, src += stride, dst += 2) {
      const double left = sampleAt<Bytes, Float>(src);
      dst[0] = left;
      dst[1] = Channels == 2 ? sampleAt<Bytes, Float>(src + Bytes) : left;
    }
  }

  static void appendFrames(std::vector<double>& samples, const std::uint8_t* src,
                           std::int64_t first, std::int64_t last) {
    using It = DecodingIterator<Bytes, Channels, Float>;
    samples.insert(samples.end(), It(src, 2 * first), It(src, 2 * last));
  }

  static constexpr SampleFormat format{stride, decodeFrames, appendFrames};
};

template <int Channels>
const SampleFormat* pcmFormat(int bits) {
  switch (bits) {
    case 8:
      return &FormatOf<1, Channels, false>::format;
    case 16:
      return &FormatOf<2, Channels, false>::format;
    case 24:
      return &FormatOf<3, Channels, false>::format;
    case 32:
      return &FormatOf<4, Channels, false>::format;
    default:
      return nullptr;
  }
}

// The sample format of one (tag, bits, channels); null for one the reader refuses.
const SampleFormat* sampleFormat(std::uint16_t tag, int bits, int channels) {
  if (channels != 1 && channels != 2) return nullptr;
  if (tag == kFormatPCM) return channels == 1 ? pcmFormat<1>(bits) : pcmFormat<2>(bits);
  if (tag == kFormatFloat && bits == 32) {
    return channels == 1 ? &FormatOf<4, 1, true>::format : &FormatOf<4, 2, true>::format;
  }
  return nullptr;
}

std::optional<Error> checkPCMBitDepth(int bits) {
  if (bits / 8 == 0 || (bits != 8 && bits != 16 && bits != 24 && bits != 32)) {
    return Error("unsupported pcm bit depth " + std::to_string(bits));
  }
  return std::nullopt;
}

// Decodes at most the frames that `destination` has room for.
void decodeInto(std::span<double> destination, std::span<const std::uint8_t> data,
                const SampleFormat& format) {
  const std::size_t frames = std::min(data.size() / format.stride, destination.size() / 2);
  format.decodeFrames(destination.data(), data.data(), frames);
}

// The format fields of the last "fmt " chunk.
struct Format {
  std::uint16_t tag = 0;
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
};

// Stems from this length on have their sample array faulted in by a helper thread.
constexpr std::int64_t kPrefaultFrames = 1 << 18;

// Faults in the pages of `count` values at `base`, from the end backwards, until it meets
// the values already written (`written`, counted from the start) or is asked to stop. Run
// beside the file's read and the decoder, it takes the page faults of a new sample array,
// the larger part of the cost of loading, off the reading and decoding thread. It only
// asks the kernel to map the memory; it writes nothing.
void prefaultBackwards(const std::stop_token& stop, double* base, std::int64_t count,
                       const std::atomic<std::int64_t>& written) {
  constexpr std::int64_t kChunk = (std::int64_t{2} << 20) / sizeof(double);
  const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  for (std::int64_t end = count; end > 0 && !stop.stop_requested();) {
    const std::int64_t start = std::max<std::int64_t>(0, end - kChunk);
    if (start <= written.load(std::memory_order_relaxed)) return;
    const auto first =
        (reinterpret_cast<std::uintptr_t>(base + start) + pageSize - 1) & ~(pageSize - 1);
    const auto last = reinterpret_cast<std::uintptr_t>(base + end) & ~(pageSize - 1);
    // Kernels without this advice refuse it; the decoder then takes the faults itself.
    if (last > first &&
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) != 0) {
      return;
    }
    end = start;
  }
}

}  // namespace

// A new sample array of its final size, empty, with a helper thread faulting in its pages
// from the end while the decoder fills it from the start.
struct StemReader::PendingSamples {
  std::int64_t frames;
  std::shared_ptr<std::vector<double>> samples = std::make_shared<std::vector<double>>();
  std::atomic<std::int64_t> written = 0;   // values the decoder has stored
  std::optional<std::jthread> prefaulter;  // last: stopped and joined before the array goes

  explicit PendingSamples(std::int64_t count) : frames(count) {
    samples->reserve(2 * static_cast<std::size_t>(frames));
    if (frames >= kPrefaultFrames && std::thread::hardware_concurrency() > 1) {
      try {
        prefaulter.emplace(prefaultBackwards, samples->data(), 2 * frames, std::cref(written));
      } catch (const std::system_error&) {
        // No second thread: the decoder takes the faults as it goes.
      }
    }
  }
};

namespace {

// Decodes all frames into `samples` (empty, with room for exactly them), writing each
// value once (never zero-filling first), and computes the overview; `written` follows the
// values stored, for the helper that faults the array in from its end. Each overview point's frames
// are measured right after they are decoded, while they are in the cache.
void decodeStem(StemData& stem, const std::uint8_t* data, const SampleFormat& format,
                std::shared_ptr<std::vector<double>>& samples, std::atomic<std::int64_t>& written) {
  constexpr auto points = static_cast<std::int64_t>(kWaveformPoints);
  const std::int64_t frames = stem.Frames;
  if (frames < points) {
    // Points share frames here: decode first, then measure.
    format.appendFrames(*samples, data, 0, frames);
    stem.Waveform = buildWaveform(*samples, points);
    return;
  }
  // With at least one frame per point the slices are disjoint and in order.
  stem.Waveform.assign(kWaveformPoints, 0.0);
  for (std::int64_t i = 0; i < points; ++i) {
    const WaveformSlice slice = waveformSlice(i, frames, points);
    format.appendFrames(*samples, data, slice.start, slice.end);
    written.store(2 * slice.end, std::memory_order_relaxed);
    stem.Waveform[static_cast<std::size_t>(i)] = waveformPeak(*samples, slice);
  }
}

// The frame count that a file's first bytes promise, if they look like a file the reader
// takes: a guess from the "fmt " and "data" chunks among them, with `size` standing for
// the file's length. Only a guess: the full checks on the whole file decide, and a guess
// that they do not confirm is dropped.
std::optional<std::int64_t> framesPromised(const std::uint8_t* file, std::size_t available,
                                           std::size_t size) {
  if (available < kMinimumFileSize || !startsRiffWave(file)) {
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

}  // namespace

StemReader::StemReader(std::size_t maxUnsizedFileBytes)
    : maxUnsizedFileBytes_(maxUnsizedFileBytes) {}

StemReader::~StemReader() {
  release();
}

void StemReader::release() {
  std::free(buffer_);
  buffer_ = nullptr;
  capacity_ = 0;
  length_ = 0;
}

Status StemReader::readFile(const std::string& path) {
  length_ = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return support::failWrap("read " + path, support::systemError(errno));
  struct stat info {};
  std::size_t expected = 0;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    expected = static_cast<std::size_t>(info.st_size);
  }
  // One byte more than the file's size, so the read that finds the end has room and a
  // file of the expected size never makes the buffer grow.
  std::size_t wanted = expected + 1;
  // The first bytes come alone, so that the sample array their chunks promise can be
  // faulted in while the rest of the file is read; without a size there is nothing to go
  // by.
  constexpr std::size_t kGuessBytes = 65536;
  bool guessed = expected <= kGuessBytes;
  for (;;) {
    if (length_ == capacity_ || wanted > capacity_) {
      // The file's own size when it is known; doubling only for a file that keeps going
      // past it (or has no size, like a pipe).
      std::size_t grown = wanted > capacity_ ? wanted : std::max<std::size_t>(65536, capacity_ * 2);
      // A file without a size needs room for one byte past the limit, to show that it
      // goes beyond it.
      if (expected == 0) grown = std::min(grown, maxUnsizedFileBytes_ + 1);
      void* bigger = length_ == 0 ? (std::free(buffer_), buffer_ = nullptr, std::malloc(grown))
                                  : std::realloc(buffer_, grown);
      if (bigger == nullptr) {
        ::close(fd);
        release();
        return support::failWrap("read " + path, support::systemError(ENOMEM));
      }
      buffer_ = static_cast<std::uint8_t*>(bigger);
      capacity_ = grown;
      wanted = 0;
    }
    const std::size_t room = guessed ? capacity_ - length_ : kGuessBytes - length_;
    const ssize_t n = ::read(fd, buffer_ + length_, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return support::failWrap("read " + path, support::systemError(err));
    }
    if (n == 0) break;
    length_ += static_cast<std::size_t>(n);
    // Enough bytes to show that this is no RIFF/WAVE file: the rest would not change the
    // verdict, and a device such as /dev/zero would never end.
    if (length_ >= kMinimumFileSize && !startsRiffWave(buffer_)) break;
    if (expected == 0 && length_ > maxUnsizedFileBytes_) {
      ::close(fd);
      release();
      return support::fail(path + " is too large to be a wav file");
    }
    if (!guessed && length_ >= kGuessBytes) {
      guessed = true;
      prepareSamples(framesPromised(buffer_, length_, expected));
    }
  }
  ::close(fd);
  return {};
}

void StemReader::prepareSamples(std::optional<std::int64_t> frames) {
  pending_.reset();
  // Only where a helper thread would fault the array in; smaller stems gain nothing.
  if (!frames || *frames < kPrefaultFrames) return;
  try {
    pending_ = std::make_unique<PendingSamples>(*frames);
  } catch (const std::bad_alloc&) {
    // Left to the decoder, after the checks, which then report it.
  }
}

Result<StemData> StemReader::read(const std::string& path, std::int64_t id) {
  auto stem = readStem(path, id);
  pending_.reset();  // an array that the file's checks did not confirm
  return stem;
}

Result<StemData> StemReader::readStem(const std::string& path, std::int64_t id) {
  if (auto status = readFile(path); !status) return support::fail(std::move(status.error()));
  const std::uint8_t* file = buffer_;
  const std::size_t size = length_;

  if (size < kMinimumFileSize) return support::fail(path + " is too small to be a wav file");
  if (!startsRiffWave(file)) {
    return support::fail(path + " is not a RIFF/WAVE file");
  }

  Format format;
  bool haveData = false;
  std::span<const std::uint8_t> data;
  for (std::size_t offset = 12; size - offset >= 8;) {
    const std::uint8_t* header = file + offset;
    const std::string id4(reinterpret_cast<const char*>(header), 4);
    const std::uint64_t chunkSize = le32(header + 4);
    if (offset + 8 + chunkSize > size) {
      return support::fail(path + " has a truncated " + id4 + " chunk");
    }
    const std::uint8_t* body = header + 8;
    if (id4 == "data") {
      haveData = true;
      data = {body, static_cast<std::size_t>(chunkSize)};
    } else if (id4 == "fmt ") {
      if (chunkSize < 16) return support::fail(path + " has an invalid fmt chunk");
      format.tag = le16(body);
      format.channels = le16(body + 2);
      format.sampleRate = le32(body + 4);
      format.blockAlign = le16(body + 12);
      format.bitsPerSample = le16(body + 14);
    }
    // The walk may step past the end by the pad byte; the loop test then ends it.
    offset += 8 + chunkSize + (chunkSize & 1);
    if (offset > size) break;
  }

  if (!haveData) return support::fail(path + " is missing a data chunk");
  if (format.channels != 1 && format.channels != 2) {
    return support::fail(path + " must be mono or stereo");
  }
  if (format.sampleRate == 0) return support::fail(path + " has an invalid sample rate");
  if (format.blockAlign == 0) return support::fail(path + " has an invalid block align");
  if (data.size() % format.blockAlign != 0) {
    return support::fail(path + " has misaligned PCM data");
  }

  const int channels = format.channels;
  const int bits = format.bitsPerSample;
  if (format.tag == kFormatPCM) {
    if (auto error = checkPCMBitDepth(bits)) return support::failWrap(path, *error);
  } else if (format.tag == kFormatFloat) {
    if (bits != 32) {
      return support::fail(path + " uses unsupported float bit depth " + std::to_string(bits));
    }
    if (data.size() % (4 * static_cast<std::size_t>(channels)) != 0) {
      return support::failWrap(path, Error("invalid float pcm data length"));
    }
  } else {
    return support::fail(path + " uses unsupported wav format " + std::to_string(format.tag));
  }
  // The frame count follows the block align while the decoders step by whole samples; a
  // file on which the two disagree would decode to noise or past its frames, so it is
  // refused once everything else about it has been found acceptable.
  const std::size_t stride = static_cast<std::size_t>(channels) * (bits / 8);
  if (format.blockAlign != stride) {
    return support::fail(path + " has block align " + std::to_string(format.blockAlign) +
                         ", expected " + std::to_string(stride) +
                         " for its channels and bit depth");
  }

  const auto frames = static_cast<std::int64_t>(data.size() / format.blockAlign);
  StemData stem;
  stem.ID = id;
  stem.Name = stemName(path);
  stem.Path = path;
  stem.SampleRate = format.sampleRate;
  stem.Frames = frames;
  try {
    std::unique_ptr<PendingSamples> pending = std::move(pending_);
    if (!pending || pending->frames != frames) {
      pending.reset();
      pending = std::make_unique<PendingSamples>(frames);
    }
    decodeStem(stem, data.data(), *sampleFormat(format.tag, bits, channels), pending->samples,
               pending->written);
    pending->prefaulter.reset();
    stem.Samples = std::move(pending->samples);
  } catch (const std::bad_alloc&) {
    return support::failWrap(path + " is too large to load (" + std::to_string(frames) + " frames)",
                             support::systemError(ENOMEM));
  }
  return stem;
}

Result<StemData> loadStem(const std::string& path, std::int64_t id) {
  StemReader reader;
  return reader.read(path, id);
}

Status decodePCM(std::span<double> destination, std::span<const std::uint8_t> data, int channels,
                 int bits) {
  if (auto error = checkPCMBitDepth(bits)) return support::fail(std::move(*error));
  const SampleFormat* format = sampleFormat(kFormatPCM, bits, channels);
  if (format == nullptr)
    return support::fail("unsupported channel count " + std::to_string(channels));
  decodeInto(destination, data, *format);
  return {};
}

double decodePCMSample(std::span<const std::uint8_t> bytes, int bits) {
  switch (bits) {
    case 8:
      return pcmSample<1>(bytes.data());
    case 16:
      return pcmSample<2>(bytes.data());
    case 24:
      return pcmSample<3>(bytes.data());
    default:
      return pcmSample<4>(bytes.data());
  }
}

Status decodeFloat32(std::span<double> destination, std::span<const std::uint8_t> data,
                     int channels) {
  const SampleFormat* format = sampleFormat(kFormatFloat, 32, channels);
  if (format == nullptr)
    return support::fail("unsupported channel count " + std::to_string(channels));
  const std::size_t stride = 4 * static_cast<std::size_t>(channels);
  if (data.size() % stride != 0) return support::fail("invalid float pcm data length");
  decodeInto(destination, data, *format);
  return {};
}

std::string stemName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return std::string(base);
  return std::string(base.substr(0, dot));
}

}  // namespace corvane::audioengine
