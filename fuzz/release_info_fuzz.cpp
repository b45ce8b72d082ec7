// Feeds arbitrary release documents to the decoder the update server's answer goes
// through: JSON with keys matched regardless of case and a Base64 digest. Any crash,
// out-of-bounds access or hang is a fault; a document is decoded twice into the same
// record, as two checks in a row do.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mendrel/release_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  mendrel::Info info;
  (void)mendrel::decodeInfo(document, info);
  (void)mendrel::decodeInfo(document, info);
  (void)mendrel::decodeBase64(document);
  return 0;
}
