// Feeds arbitrary patches to the bsdiff 4 applier. An input is a 2-byte little-endian
// length of the old file, the old file, then the patch; seeds are real bsdiff patches
// in that form, whole and cut short. Any crash, out-of-bounds access or hang is a fault.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mendrel/bspatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t oldSize =
      static_cast<std::size_t>(data[0]) | (static_cast<std::size_t>(data[1]) << 8);
  const std::span<const std::uint8_t> rest(data + 2, size - 2);
  if (oldSize > rest.size()) oldSize = rest.size();
  // A small bound on the new file keeps every run quick; the checks are the same.
  auto result = mendrel::applyPatch(rest.first(oldSize), rest.subspan(oldSize), 1 << 20);
  (void)result;
  return 0;
}
