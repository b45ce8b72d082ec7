#include "shell/reply_encoding.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "shell/json_change.h"

namespace corvane::shell {
namespace {

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Replies of the mixer state are tens of kilobytes that differ in a few bytes: the shared
// parts are compared a block at a time with memcmp, and byte by byte only in the block
// where they part.
constexpr std::size_t compareBlock = 64;

// How many of the first `limit` bytes of `a` and `b` are equal, counted from the start.
std::size_t sharedFromStart(const char* a, const char* b, std::size_t limit) {
  std::size_t n = 0;
  while (limit - n >= compareBlock && std::memcmp(a + n, b + n, compareBlock) == 0) {
    n += compareBlock;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// How many of the last `limit` bytes before `aEnd` and `bEnd` are equal, counted from the end.
std::size_t sharedFromEnd(const char* aEnd, const char* bEnd, std::size_t limit) {
  std::size_t n = 0;
  while (limit - n >= compareBlock &&
         std::memcmp(aEnd - n - compareBlock, bEnd - n - compareBlock, compareBlock) == 0) {
    n += compareBlock;
  }
  while (n < limit &&
         aEnd[-1 - static_cast<std::ptrdiff_t>(n)] == bEnd[-1 - static_cast<std::ptrdiff_t>(n)]) {
    ++n;
  }
  return n;
}

// The longest common start of `a` and `b` that ends on a character boundary of both.
std::size_t commonHead(std::string_view a, std::string_view b) {
  std::size_t n = sharedFromStart(a.data(), b.data(), std::min(a.size(), b.size()));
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
  std::size_t n =
      sharedFromEnd(a.data() + a.size(), b.data() + b.size(), std::min(a.size(), b.size()) - head);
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
  // Without branches, so that the count over a reply's long shared end runs in vector
  // steps: a byte that continues a character adds nothing, the first byte of a four-byte
  // character (a surrogate pair) adds two.
  std::size_t units = 0;
  for (const char c : text) {
    units += static_cast<std::size_t>(!isContinuationByte(c)) +
             static_cast<std::size_t>(static_cast<unsigned char>(c) >= 0xF0);
  }
  return units;
}

std::string wholeReply(CallId id, std::string_view text) {
  std::string wire = "=";
  appendField(wire, static_cast<std::uint64_t>(id));
  wire += text;
  return wire;
}

std::string ReplyEncoder::encode(std::string_view method, CallId base, CallId id,
                                 std::string text) {
  auto found = last_.find(method);
  std::string wire;
  if (found != last_.end() && base != CallId{0} && found->second.id == base) {
    const std::string_view before = found->second.text;
    const std::size_t head = commonHead(before, text);
    const std::size_t tail = commonTail(before, text, head);
    const std::string_view middle = std::string_view(text).substr(head, text.size() - head - tail);
    // Worth it only when most of the text is shared.
    if (middle.size() * 2 < text.size()) {
      const bool same = head == text.size() && before.size() == text.size();
      const std::optional<ChangedValue> changed =
          same ? std::nullopt : changedValue(before, text, head, tail);
      wire += changed ? '^' : '~';
      appendField(wire, static_cast<std::uint64_t>(id));
      appendField(wire, static_cast<std::uint64_t>(base));
      const std::size_t headUnits = utf16Length(before.substr(0, head));
      appendField(wire, headUnits);
      appendField(wire, utf16Length(before.substr(before.size() - tail)));
      if (changed) {
        const std::string_view after = text;
        appendField(wire, utf16Length(after.substr(0, changed->start)));
        appendField(wire, headUnits + utf16Length(after.substr(head, changed->endAfter - head)));
        appendField(wire, utf16Length(changed->path));
        wire += changed->path;
      }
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
