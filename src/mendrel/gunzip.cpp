/*
 * Inflates a gzip download member by member into one buffer under a size limit. Each member gets a
 * fresh zlib stream, and input it leaves unused starts the next member. The output of each 64 KiB
 * chunk is checked against the limit before it is appended.
 */
#include "mendrel/gunzip.h"

#include <zlib.h>

#include <string>

namespace mendrel {

using corvane::support::fail;
using corvane::support::Result;

namespace {

std::string zlibMessage(const z_stream& stream, int code) {
  std::string text = "gzip: ";
  if (stream.msg != nullptr) {
    text += stream.msg;
  } else if (code == Z_BUF_ERROR) {
    text += "unexpected end of data";
  } else {
    text += "error " + std::to_string(code);
  }
  return text;
}

}  // namespace

Result<Bytes> gunzip(std::span<const std::uint8_t> compressed, std::size_t limit) {
  if (compressed.empty()) return fail("gzip: empty input");
  Bytes out;
  std::size_t consumed = 0;
  // A gzip file may hold several members one after another; each must be complete.
  while (consumed < compressed.size()) {
    z_stream stream{};
    // 16 + MAX_WBITS makes zlib expect a gzip header and trailer, not raw deflate or zlib data.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return fail("gzip: cannot initialise");
    const std::span<const std::uint8_t> member = compressed.subspan(consumed);
    stream.next_in = const_cast<Bytef*>(member.data());
    stream.avail_in = member.size() > UINT32_MAX ? UINT32_MAX : static_cast<uInt>(member.size());
    std::uint8_t chunk[64 * 1024];
    int code = Z_OK;
    for (;;) {
      stream.next_out = chunk;
      stream.avail_out = sizeof chunk;
      code = inflate(&stream, Z_NO_FLUSH);
      const std::size_t produced = sizeof chunk - stream.avail_out;
      if (out.size() + produced > limit) {
        inflateEnd(&stream);
        return fail("gzip: decompressed size exceeds " + std::to_string(limit) + " bytes");
      }
      out.insert(out.end(), chunk, chunk + produced);
      if (code == Z_STREAM_END) break;
      // Z_BUF_ERROR counts as a failure only when the call produced nothing.
      if (code != Z_OK && !(code == Z_BUF_ERROR && produced > 0)) {
        const std::string message = zlibMessage(stream, code);
        inflateEnd(&stream);
        return fail(message);
      }
      // Input is used up and no output came before the end marker, so the member is cut off.
      if (stream.avail_in == 0 && produced == 0) {
        inflateEnd(&stream);
        return fail("gzip: unexpected end of data");
      }
    }
    // Bytes after this member's trailer are inflated as a further member.
    consumed += member.size() - stream.avail_in;
    inflateEnd(&stream);
  }
  return out;
}

}  // namespace mendrel
