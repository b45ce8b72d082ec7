// Bounds on what the update server can make this program do: how long a request may
// wait, and how much memory a download and the executable it yields may take.
#pragma once

#include <chrono>
#include <cstddef>

namespace mendrel {

// A server that does not accept the connection within this time counts as unreachable.
inline constexpr std::chrono::seconds kConnectTimeout{10};
// A transfer that moves fewer than kStallBytesPerSecond bytes per second for this long
// is abandoned.
inline constexpr std::chrono::seconds kStallTimeout{30};
inline constexpr long kStallBytesPerSecond = 1;
// No single download of a patch or an executable, however steady, may last longer.
inline constexpr std::chrono::minutes kTransferTimeout{15};
// Largest response body accepted for a patch or a compressed executable.
inline constexpr std::size_t kMaxDownloadBytes = std::size_t{256} << 20;
// Largest executable produced by a patch or by decompressing a download, and the largest
// old executable read as the patch's input.
inline constexpr std::size_t kMaxExecutableBytes = std::size_t{256} << 20;

// The release document is a few dozen bytes. The first check runs while the program
// starts, so a stalled or slow server may hold the window back for this long at most.
inline constexpr std::chrono::seconds kDocumentTimeout{20};
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{1} << 20;

}  // namespace mendrel
