/*
 * Builds the injected bridge script by putting the token and the handler name in place of its
 * markers, the prefix that marks a call message as the bridge's own, and fresh random tokens.
 */
#include "shell/page_script.h"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <random>

// injectedBridgeScript: frontend/src/client/injectedBridge.js, with two markers.
#include "shell/injected_bridge_script.h"

namespace corvane::shell {
namespace {

std::string replaceAll(std::string text, std::string_view marker, std::string_view value) {
  // The search goes on after the inserted value, so a value that contains the marker is not
  // replaced again.
  for (std::size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
  return text;
}

}  // namespace

std::string pageScript(std::string_view token) {
  std::string script = replaceAll(std::string(injectedBridgeScript), "@TOKEN@", token);
  return replaceAll(std::move(script), "@HANDLER@", callHandlerName);
}

std::string callMessagePrefix(std::string_view token) {
  // Token "ab" gives ["ab", so the prefix also fixes the token as the message's first element.
  std::string prefix = "[\"";
  prefix += token;
  prefix += "\",";
  return prefix;
}

std::string newCallToken() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    // The loop stops on an error or a zero-byte read; a partial fill is then overwritten whole.
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled < bytes.size()) {
    // getrandom cannot fail on a kernel that runs this program; keep a token all the same.
    std::random_device device;
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(device());
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  // Each byte gives two lowercase digits, the high half first: 0x3c gives "3c", and the 16 bytes
  // give 32 characters.
  for (const std::uint8_t byte : bytes) {
    token += digits[byte >> 4];
    token += digits[byte & 15];
  }
  return token;
}

}  // namespace corvane::shell
