#include "shell/json_change.h"

#include <vector>

namespace corvane::shell {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDelimiter(char c) {
  return isSpace(c) || c == ',' || c == ':' || c == ']' || c == '}' || c == '[' || c == '{';
}

// One past the end of the string token that opens at `at` (a '"'); npos when unclosed.
std::size_t stringEnd(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// One past the end of the number, true, false or null that starts at `at`.
std::size_t scalarEnd(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size() && !isDelimiter(text[i]) && text[i] != '"') ++i;
  return i;
}

// One past the end of the token (string or scalar) that starts at `at`; npos when unclosed.
std::size_t tokenEnd(std::string_view text, std::size_t at) {
  return text[at] == '"' ? stringEnd(text, at) : scalarEnd(text, at);
}

// A container open at the change, and which of its members the text is in.
struct Open {
  std::size_t start;
  bool object;
  bool inKey;         // an object between its members, before a member's ':'
  std::string key;    // an object's: the member's key as a JSON string
  std::size_t index;  // an array's: the element's index
};

// The containers open at `head` in `text`, outermost first, and the token (string or
// scalar) that starts before `head` and reaches it, if any. False when the text is not
// JSON as far as `head`.
bool walkTo(std::string_view text, std::size_t head, std::vector<Open>& open,
            std::optional<std::size_t>& token) {
  std::size_t i = 0;
  while (i < head) {
    const char c = text[i];
    if (isSpace(c)) {
      ++i;
    } else if (c == '{' || c == '[') {
      open.push_back({i, c == '{', c == '{', "", 0});
      ++i;
    } else if (c == '}' || c == ']') {
      if (open.empty()) return false;
      open.pop_back();
      ++i;
    } else if (c == ':') {
      if (open.empty() || !open.back().object) return false;
      open.back().inKey = false;
      ++i;
    } else if (c == ',') {
      if (open.empty()) return false;
      Open& container = open.back();
      if (container.object) {
        container.inKey = true;
      } else {
        ++container.index;
      }
      ++i;
    } else {
      const std::size_t end = tokenEnd(text, i);
      if (end == std::string_view::npos || end > head) {
        token = i;
        return true;
      }
      if (!open.empty() && open.back().object && open.back().inKey) {
        open.back().key = std::string(text.substr(i, end - i));
      }
      i = end;
    }
  }
  return true;
}

// One past the end of the value that starts at `start`, a container or a token; npos when
// no value starts there or the text ends first.
std::size_t valueEnd(std::string_view text, std::size_t start) {
  if (start >= text.size()) return std::string_view::npos;
  if (text[start] != '{' && text[start] != '[') {
    const std::size_t end = tokenEnd(text, start);
    return end == start ? std::string_view::npos : end;
  }
  int depth = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t end = stringEnd(text, i);
      if (end == std::string_view::npos) return end;
      i = end - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

std::string pathTo(const std::vector<Open>& open, std::size_t depth) {
  std::string path = "[";
  for (std::size_t i = 0; i < depth; ++i) {
    if (i > 0) path += ',';
    path += open[i].object ? open[i].key : std::to_string(open[i].index);
  }
  return path + "]";
}

}  // namespace

std::optional<ChangedValue> changedValue(std::string_view before, std::string_view after,
                                         std::size_t head, std::size_t tail) {
  if (head + tail > before.size() || head + tail > after.size()) return std::nullopt;
  // The shared start walks the same way in both texts.
  std::vector<Open> open;
  std::optional<std::size_t> token;
  if (!walkTo(after, head, open, token)) return std::nullopt;

  // From the innermost candidate outwards: the value must reach past the difference in
  // both texts and end at the same distance from the end of each, so that what follows
  // it is the shared end. A member whose key changed only has its object as a candidate.
  struct Candidate {
    std::size_t start;
    std::size_t depth;
  };
  std::vector<Candidate> candidates;
  for (std::size_t depth = 0; depth < open.size(); ++depth) {
    candidates.push_back({open[depth].start, depth});
  }
  const bool inKey = !open.empty() && open.back().object && open.back().inKey;
  if (token && !inKey) {
    candidates.push_back({*token, open.size()});
  } else if (!token && !inKey && !open.empty()) {
    // A value of the innermost container that may start right where the difference does
    // (none does when the difference starts at a comma or a bracket: see valueEnd).
    candidates.push_back({head, open.size()});
  }
  for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
    if (candidate->depth == 0) break;  // the outermost value: the whole text
    const std::size_t endAfter = valueEnd(after, candidate->start);
    const std::size_t endBefore = valueEnd(before, candidate->start);
    if (endAfter == std::string_view::npos || endBefore == std::string_view::npos) continue;
    if (endAfter < after.size() - tail || endBefore < before.size() - tail) continue;
    if (after.size() - endAfter != before.size() - endBefore) continue;
    return ChangedValue{candidate->start, endBefore, endAfter, pathTo(open, candidate->depth)};
  }
  return std::nullopt;
}

}  // namespace corvane::shell
