/*
 * Writes text in display form: quote walks the bytes once, escaping ASCII controls, quotes and
 * backslashes itself, and asks utf8SequenceLength whether a byte at or above 0x80 starts a whole,
 * valid sequence, copying it through if so and escaping just that byte if not. lowerFirst and
 * trimSpace are independent helpers that change only a text's first byte and its ends.
 */
#include "support/text.h"

#include <cctype>
#include <cstdint>

namespace corvane::support {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Two lower-case hex digits, high nibble first, so 0x7F gives \x7f.
void appendHexByte(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// Length of the valid UTF-8 sequence starting at text[i], or 0 if there is none.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  std::uint32_t min = 0;
  std::uint32_t code = 0;
  // Lead bytes 0xC0 and 0xC1 fall to the final branch, since they could only begin an overlong
  // two-byte form.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, so its lead byte gets escaped.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    // E2 82 AC builds 0x2, then 0x82, then 0x20AC, which is at least 0x800, so the length is 3.
    code = (code << 6) | (next & 0x3F);
  }
  // Rejects overlong forms, code points past 0x10FFFF (possible after an F4 lead) and UTF-16
  // surrogates.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            appendHexByte(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const std::size_t length = utf8SequenceLength(text, i);
    // Only the lead byte is escaped; the bytes after it are judged again on later passes, and a
    // stray continuation byte is escaped the same way.
    if (length == 0) {
      appendHexByte(out, c);
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  out += '"';
  return out;
}

std::string lowerFirst(std::string text) {
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

std::string trimSpace(std::string_view text) {
  // The six ASCII white-space bytes; other bytes, including those of multi-byte UTF-8 spaces, are
  // kept.
  const auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace corvane::support
