// The number of one page call: the page's bridge script knows each reply by it, and names
// by it the earlier reply it holds. A type of its own, so it cannot be mixed up with
// other integers.
#pragma once

#include <cstdint>

namespace corvane::shell {

// CallId{0} is no call (the page holds no earlier reply).
enum class CallId : std::uint64_t {};

}  // namespace corvane::shell
