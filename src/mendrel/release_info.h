// The release information that the update server publishes for one program and platform.
#pragma once

#include <string>
#include <string_view>

#include "mendrel/stream.h"

namespace mendrel {

struct Info {
  std::string Version;
  Bytes Sha256;  // SHA-256 of the complete new executable
};

// Decodes the first JSON value of `document` into `info` in place: the keys "Version"
// and "Sha256" are matched without regard to case (of several keys that match, the last
// in the document counts), other keys are ignored, and a key that is absent or null
// keeps the value already in `info`. Sha256 is standard Base64 with padding. A document that
// cannot be decoded leaves `info` unchanged and yields the decoder's error.
corvane::support::Status decodeInfo(std::string_view document, Info& info);

// Standard Base64 with padding; line breaks are skipped, anything else malformed fails.
corvane::support::Result<Bytes> decodeBase64(std::string_view text);

}  // namespace mendrel
