// Where a change between two JSON texts lies in their structure. A repeated reply (the
// mixer state, polled twenty times a second) differs from the one before in a few bytes
// inside one small value, the position; the page can then take the earlier reply's
// decoded value and decode only that one value again, instead of the whole text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

// One value that holds the whole difference of two texts.
struct ChangedValue {
  std::size_t start = 0;      // its first byte, the same in both texts
  std::size_t endBefore = 0;  // one past its last byte in the earlier text
  std::size_t endAfter = 0;   // the same in the later text
  // Where it sits: the keys (as JSON strings) and array indices from the outermost value
  // inwards, as a JSON array ("[\"result\",\"position\"]").
  std::string path;
};

// For two texts that are each one JSON value, in which no object repeats a key, and that
// share their first `head` and their last `tail` bytes (the rest differs): the innermost
// value below the outermost one that holds all of the difference and is one whole value at
// the same place in both texts, so that the later text decodes to the earlier one's
// value with only this value replaced. None when only the outermost value holds the
// difference, or when either text is not such a value.
std::optional<ChangedValue> changedValue(std::string_view before, std::string_view after,
                                         std::size_t head, std::size_t tail);

}  // namespace corvane::shell
