// Bounds on what the update server can make this program do: how long a request may
// wait, and how much memory a download and the executable it yields may take.
#pragma once

#include <chrono>
#include <cstddef>

namespace mendrel {

// A server that does not accept the connection within this time counts as unreachable;
// the first check runs while the program starts, so this bounds the delay it can cause.
inline constexpr std::chrono::seconds kConnectTimeout{10};
// A transfer that moves fewer than kStallBytesPerSecond bytes per second for this long
// is abandoned.
inline constexpr std::chrono::seconds kStallTimeout{30};
inline constexpr long kStallBytesPerSecond = 1;
// No single request, however steady, may last longer than this.
inline constexpr std::chrono::minutes kTransferTimeout{15};
// Largest response body accepted (release document, patch or compressed executable).
inline constexpr std::size_t kMaxDownloadBytes = std::size_t{256} << 20;
// Largest executable produced by a patch or by decompressing a download, and the largest
// old executable read as the patch's input.
inline constexpr std::size_t kMaxExecutableBytes = std::size_t{256} << 20;

}  // namespace mendrel
