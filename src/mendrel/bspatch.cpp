#include "mendrel/bspatch.h"

#include <bzlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string>

namespace mendrel {

using corvane::support::fail;
using corvane::support::Result;
using corvane::support::Status;

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr std::string_view kMagic = "BSDIFF40";

// A 64-bit length stored as magnitude with the sign in the top bit of the last byte.
// The most negative magnitude cannot occur, so the result always fits.
std::int64_t readOfftin(const std::uint8_t* bytes) {
  std::uint64_t magnitude = bytes[7] & 0x7F;
  for (int i = 6; i >= 0; --i) magnitude = (magnitude << 8) | bytes[i];
  const auto value = static_cast<std::int64_t>(magnitude);
  return (bytes[7] & 0x80) ? -value : value;
}

std::unexpected<corvane::support::Error> corrupt(std::string_view what) {
  return fail("corrupt patch: " + std::string(what));
}

// One bzip2 stream over a block of the patch, read in pieces of any size.
class BlockReader {
 public:
  explicit BlockReader(std::span<const std::uint8_t> block) {
    stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(block.data()));
    // Blocks are bounded by the download limit, far below 4 GiB.
    stream_.avail_in = block.size() > std::numeric_limits<unsigned>::max()
                           ? std::numeric_limits<unsigned>::max()
                           : static_cast<unsigned>(block.size());
    initialised_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
  }
  ~BlockReader() {
    if (initialised_) BZ2_bzDecompressEnd(&stream_);
  }
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Fills `out` completely or fails; a block that ends early is corrupt.
  Status readExactly(std::span<std::uint8_t> out, std::string_view blockName) {
    if (!initialised_) return fail("bzip2: cannot initialise decompressor");
    std::size_t filled = 0;
    while (filled < out.size()) {
      if (ended_) return corrupt(std::string(blockName) + " block ends early");
      const std::size_t want = out.size() - filled;
      const unsigned piece = want > (1u << 30) ? (1u << 30) : static_cast<unsigned>(want);
      stream_.next_out = reinterpret_cast<char*>(out.data() + filled);
      stream_.avail_out = piece;
      const unsigned availBefore = stream_.avail_in;
      const int code = BZ2_bzDecompress(&stream_);
      const unsigned produced = piece - stream_.avail_out;
      filled += produced;
      if (code == BZ_STREAM_END) {
        ended_ = true;
      } else if (code != BZ_OK) {
        return corrupt(std::string(blockName) + " block is not valid bzip2 data (error " +
                       std::to_string(code) + ")");
      } else if (produced == 0 && stream_.avail_in == availBefore) {
        // No input left and nothing produced: the stream is cut off.
        return corrupt(std::string(blockName) + " block is truncated");
      }
    }
    return {};
  }

  // A block must end exactly where its data was used up: its end marker carries the
  // checksum, so a patch cut short inside a block's trailer is found here.
  Status finish(std::string_view blockName) {
    if (ended_) return {};
    std::uint8_t probe = 0;
    auto read = readExactly(std::span(&probe, 1), blockName);
    if (read) return corrupt(std::string(blockName) + " block holds more data than the patch uses");
    return ended_ ? Status{} : read;
  }

 private:
  bz_stream stream_{};
  bool initialised_ = false;
  bool ended_ = false;
};

}  // namespace

Result<Bytes> applyPatch(std::span<const std::uint8_t> old, std::span<const std::uint8_t> patch,
                         std::size_t maxNewSize) {
  if (patch.size() < kHeaderSize) return corrupt("shorter than its header");
  if (std::memcmp(patch.data(), kMagic.data(), kMagic.size()) != 0) {
    return corrupt("bad magic");
  }
  const std::int64_t controlLength = readOfftin(patch.data() + 8);
  const std::int64_t diffLength = readOfftin(patch.data() + 16);
  const std::int64_t newSize = readOfftin(patch.data() + 24);
  if (controlLength < 0 || diffLength < 0 || newSize < 0) {
    return corrupt("negative length in header");
  }
  const std::uint64_t available = patch.size() - kHeaderSize;
  if (static_cast<std::uint64_t>(controlLength) > available ||
      static_cast<std::uint64_t>(diffLength) >
          available - static_cast<std::uint64_t>(controlLength)) {
    return corrupt("block lengths exceed the patch");
  }
  if (static_cast<std::uint64_t>(newSize) > maxNewSize) {
    return fail("patch: new file of " + std::to_string(newSize) + " bytes exceeds the limit of " +
                std::to_string(maxNewSize) + " bytes");
  }
  const auto controlSize = static_cast<std::size_t>(controlLength);
  const auto diffSize = static_cast<std::size_t>(diffLength);
  const auto outSize = static_cast<std::size_t>(newSize);

  BlockReader control(patch.subspan(kHeaderSize, controlSize));
  BlockReader diff(patch.subspan(kHeaderSize + controlSize, diffSize));
  BlockReader extra(patch.subspan(kHeaderSize + controlSize + diffSize));

  Bytes out(outSize);
  const auto oldSize = static_cast<std::int64_t>(old.size());
  std::int64_t newPos = 0;
  std::int64_t oldPos = 0;
  // bsdiff writes at most one control triple per position of the new file (plus a last
  // one); a patch that asks for many more than that makes no progress and is refused,
  // so a tiny control block that decompresses to endless triples cannot spin for ever.
  const std::uint64_t maxTriples = 2 * static_cast<std::uint64_t>(outSize) + 64;
  std::uint64_t triples = 0;
  while (newPos < newSize) {
    if (++triples > maxTriples) return corrupt("too many control entries");
    std::array<std::uint8_t, 24> triple{};
    if (auto read = control.readExactly(triple, "control"); !read)
      return std::unexpected(read.error());
    const std::int64_t diffCount = readOfftin(triple.data());
    const std::int64_t extraCount = readOfftin(triple.data() + 8);
    const std::int64_t seek = readOfftin(triple.data() + 16);
    if (diffCount < 0 || extraCount < 0) return corrupt("negative length in control entry");
    if (diffCount > newSize - newPos) return corrupt("difference runs past the new file");

    const std::span<std::uint8_t> diffTarget(out.data() + newPos,
                                             static_cast<std::size_t>(diffCount));
    if (auto read = diff.readExactly(diffTarget, "difference"); !read) {
      return std::unexpected(read.error());
    }
    // Add the old bytes that lie under the difference; positions outside the old file
    // contribute nothing.
    std::int64_t oldEnd = 0;
    if (__builtin_add_overflow(oldPos, diffCount, &oldEnd)) {
      return corrupt("old position out of range");
    }
    const std::int64_t from = std::max<std::int64_t>(oldPos, 0);
    const std::int64_t to = std::min<std::int64_t>(oldEnd, oldSize);
    for (std::int64_t i = from; i < to; ++i) {
      out[static_cast<std::size_t>(newPos + (i - oldPos))] += old[static_cast<std::size_t>(i)];
    }
    newPos += diffCount;
    oldPos = oldEnd;

    if (extraCount > newSize - newPos) return corrupt("extra data runs past the new file");
    const std::span<std::uint8_t> extraTarget(out.data() + newPos,
                                              static_cast<std::size_t>(extraCount));
    if (auto read = extra.readExactly(extraTarget, "extra"); !read) {
      return std::unexpected(read.error());
    }
    newPos += extraCount;

    if (__builtin_add_overflow(oldPos, seek, &oldPos)) return corrupt("seek out of range");
  }
  for (auto [reader, name] : {std::pair{&control, "control"}, std::pair{&diff, "difference"},
                              std::pair{&extra, "extra"}}) {
    if (auto finished = reader->finish(name); !finished) return std::unexpected(finished.error());
  }
  return out;
}

}  // namespace mendrel
