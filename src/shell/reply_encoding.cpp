#include "shell/reply_encoding.h"

#include <algorithm>
#include <charconv>

namespace corvane::shell {
namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest common start of `a` and `b` that ends on a character boundary of both.
std::size_t commonHead(std::string_view a, std::string_view b) {
  const auto limit = static_cast<std::ptrdiff_t>(std::min(a.size(), b.size()));
  auto n = static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + limit, b.begin()).first -
                                    a.begin());
  // Where either text goes on inside a character, the shared start ends before it.
  while (n > 0 && ((n < a.size() && isContinuationByte(a[n])) ||
                   (n < b.size() && isContinuationByte(b[n])))) {
    --n;
  }
  return n;
}

// The longest common end of `a` and `b` that starts on a character boundary, leaving the
// first `head` bytes of each alone.
std::size_t commonTail(std::string_view a, std::string_view b, std::size_t head) {
  const std::size_t limit = std::min(a.size(), b.size()) - head;
  std::size_t n = 0;
  while (n < limit && a[a.size() - 1 - n] == b[b.size() - 1 - n]) ++n;
  // A tail must begin with a character's first byte.
  while (n > 0 && isContinuationByte(a[a.size() - n])) --n;
  return n;
}

void appendField(std::string& wire, std::uint64_t value) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  wire.append(digits, end.ptr);
  wire += ';';
}

}  // namespace

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    if (isContinuationByte(c)) continue;  // continues a character already counted
    // Four-byte characters are surrogate pairs.
    units += static_cast<unsigned char>(c) >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string wholeReply(std::uint64_t id, std::string_view text) {
  std::string wire = "=";
  appendField(wire, id);
  wire += text;
  return wire;
}

std::string ReplyEncoder::encode(std::string_view method, std::uint64_t base, std::uint64_t id,
                                 std::string text) {
  auto found = last_.find(method);
  std::string wire;
  if (found != last_.end() && base != 0 && found->second.id == base) {
    const std::string_view before = found->second.text;
    const std::size_t head = commonHead(before, text);
    const std::size_t tail = commonTail(before, text, head);
    const std::string_view middle = std::string_view(text).substr(head, text.size() - head - tail);
    // Worth it only when most of the text is shared.
    if (middle.size() * 2 < text.size()) {
      wire += '~';
      appendField(wire, id);
      appendField(wire, base);
      appendField(wire, utf16Length(before.substr(0, head)));
      appendField(wire, utf16Length(before.substr(before.size() - tail)));
      wire += middle;
    }
  }
  if (wire.empty()) wire = wholeReply(id, text);
  if (found == last_.end()) {
    last_.emplace(std::string(method), Sent{id, std::move(text)});
  } else {
    found->second = Sent{id, std::move(text)};
  }
  return wire;
}

}  // namespace corvane::shell
