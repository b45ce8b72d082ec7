/*
 * Opens stems for a render without loading their samples. openStem checks each file as the loader
 * does, and OpenStemStreams applies the loader's rate and length rule across them in path order.
 * Each regular file becomes a FileSource that keeps its descriptor and a window of raw frames; it
 * refills the window with readAt when a requested block falls outside it, and decodes only the
 * requested frames into its own buffer. Every refill compares the file with the identity taken
 * when it was opened, so a file shortened or rewritten during the render fails the read. A file
 * with no size is loaded whole through the StemReader and served from memory by a StoredSource.
 */
#include "audioengine/session/stem_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <utility>

#include "audioengine/session/session_loader.h"
#include "audioengine/session/stem_reader.h"
#include "audioengine/wav/wav_file_bytes.h"
#include "audioengine/wav/wav_format.h"
#include "support/file_descriptor.h"
#include "support/system_error.h"

namespace corvane::audioengine {

using support::Error;
using support::Result;
using support::Status;

namespace {

// A stem file's data chunk, read kStreamReadFrames frames at a time and decoded one block
// at a time into a buffer of the source's own.
class FileSource final : public TrackSource {
 public:
  // raw_ starts with room for one read of kStreamReadFrames frames and decoded_ with room for one
  // export block; each grows when a request needs more.
  FileSource(std::string path, support::FileDescriptor file, const WavLayout& layout,
             FileIdentity identity)
      : path_(std::move(path)),
        file_(std::move(file)),
        layout_(layout),
        identity_(identity),
        raw_(static_cast<std::size_t>(kStreamReadFrames) * layout.samples->stride),
        decoded_(2 * kExportBlockFrames) {}

  // The returned span points into decoded_, and the next call to block overwrites it.
  Result<std::span<const double>> block(std::int64_t first, std::int64_t count) override {
    if (first < 0 || first + count > layout_.frames) {
      return support::fail(path_ + " has no frames " + std::to_string(first) + " to " +
                           std::to_string(first + count));
    }
    // The held window is [start_, start_ + held_). A block that reaches outside it causes a refill
    // starting at `first`, so blocks asked for in order are mostly served from one read.
    if (first < start_ || first + count > start_ + held_) {
      if (auto status = fill(first, count); !status) {
        return support::fail(std::move(status.error()));
      }
    }
    if (decoded_.size() < static_cast<std::size_t>(2 * count)) {
      decoded_.resize(static_cast<std::size_t>(2 * count));
    }
    const std::size_t stride = layout_.samples->stride;
    layout_.samples->decodeFrames(decoded_.data(),
                                  raw_.data() + static_cast<std::size_t>(first - start_) * stride,
                                  static_cast<std::size_t>(count));
    return std::span<const double>(decoded_.data(), static_cast<std::size_t>(2 * count));
  }

 private:
  // Reads the frames from `first` on, kStreamReadFrames of them (at least `count`) or up
  // to the end, and checks that the file is still the one that was opened and checked.
  Status fill(std::int64_t first, std::int64_t count) {
    // Near the end the read is cut to what is left: with 1000000 frames, first 995000 and count
    // 4096, max gives 16384 and min gives 5000.
    const std::int64_t frames =
        std::min(std::max(kStreamReadFrames, count), layout_.frames - first);
    const std::size_t stride = layout_.samples->stride;
    const std::size_t wanted = static_cast<std::size_t>(frames) * stride;
    // raw_ grows only for a count above kStreamReadFrames and never shrinks.
    if (raw_.size() < wanted) raw_.resize(wanted);
    auto got = readAt(file_.get(), raw_.data(), wanted,
                      layout_.dataOffset + static_cast<std::uint64_t>(first) * stride);
    if (!got) return support::failWrap("read " + path_, got.error());
    if (*got < wanted) return support::fail(path_ + " was cut short during the render");
    struct stat info {};
    if (::fstat(file_.get(), &info) != 0) {
      return support::failWrap("read " + path_, support::systemError(errno));
    }
    // Size is tested before identity, so a file that got shorter is reported as cut short rather
    // than as changed.
    if (info.st_size < identity_.size) {
      return support::fail(path_ + " was cut short during the render");
    }
    if (!identity_.same(info)) return support::fail(path_ + " changed during the render");
    start_ = first;
    held_ = frames;
    return {};
  }

  std::string path_;
  support::FileDescriptor file_;
  WavLayout layout_;
  FileIdentity identity_;
  std::vector<std::uint8_t> raw_;
  std::vector<double> decoded_;
  std::int64_t start_ = 0;
  std::int64_t held_ = 0;
};

// What openStem hands back: the name, rate and length for the session checks, and the source that
// will serve the frames.
struct OpenedStem {
  std::string name;
  std::int64_t sampleRate;
  std::int64_t frames;
  std::unique_ptr<TrackSource> source;
};

Result<OpenedStem> openStem(const std::string& path, std::int64_t id, StemReader& reader) {
  support::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return support::failWrap("read " + path, support::systemError(errno));
  const int fd = file.get();
  struct stat info {};
  // The same no-size test as StemReader::openFrom, so both paths treat pipes and devices alike.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
    // No size to go by: read it whole, as the loader does, with the loader's messages.
    auto stem = reader.readFrom(fd, path, id);
    if (!stem) return support::fail(std::move(stem.error()));
    return OpenedStem{stem->Name, stem->SampleRate, stem->Frames,
                      std::make_unique<StoredSource>(std::move(stem->Samples))};
  }
  FileWavBytes bytes(fd, path, static_cast<std::uint64_t>(info.st_size));
  auto layout = parseWav(path, static_cast<std::uint64_t>(info.st_size), bytes);
  if (!layout) return support::fail(std::move(layout.error()));
  // A file that changed while its chunks were walked is no longer the file checked.
  struct stat after {};
  // Parsing walks the chunks with several reads; a fresh fstat confirms that none of them saw a
  // different file.
  if (::fstat(fd, &after) != 0 || !FileIdentity(info).same(after)) {
    return support::fail(path + " changed while it was read");
  }
  return OpenedStem{
      stemName(path), layout->sampleRate, layout->frames,
      std::make_unique<FileSource>(path, std::move(file), *layout, FileIdentity(info))};
}

}  // namespace

Result<StemStreams> OpenStemStreams(const std::vector<std::string>& paths) {
  if (paths.empty()) return support::fail("no stems selected");
  try {
    StemStreams streams;
    streams.Sources.reserve(paths.size());
    StemReader reader;  // for stems that must be loaded whole
    for (std::size_t i = 0; i < paths.size(); ++i) {
      auto stem = openStem(paths[i], static_cast<std::int64_t>(i), reader);
      if (!stem) return support::fail(std::move(stem.error()));
      // The first stem sets the expected rate and length, so its own comparison always matches.
      if (i == 0) {
        streams.SampleRate = stem->sampleRate;
        streams.Frames = stem->frames;
      }
      if (auto mismatch = sessionMismatch(stem->name, stem->sampleRate, stem->frames,
                                          streams.SampleRate, streams.Frames)) {
        return support::fail(std::move(*mismatch));
      }
      streams.Sources.push_back(std::move(stem->source));
    }
    return streams;
  } catch (const std::bad_alloc&) {
    return support::failWrap("open stems", support::systemError(ENOMEM));
  }
}

}  // namespace corvane::audioengine
