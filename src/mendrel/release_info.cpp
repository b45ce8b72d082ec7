/*
 * Reads the release document as JSON and copies its Version and Sha256 members into an Info, with
 * the digest decoded from standard base64. Member names match without regard to ASCII case.
 * decodeInfo changes the Info only after both members have been read without error, so a failed
 * decode leaves it as it was.
 */
#include "mendrel/release_info.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

namespace mendrel {

using corvane::support::fail;
using corvane::support::Result;
using corvane::support::Status;
// Keys keep their document order, which decides between keys that differ only in case.
using Json = nlohmann::ordered_json;

namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded; every other byte, including those of multibyte characters,
    // must match exactly.
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The value of the last key, in document order, that equals `name` without regard to
// case and is not null, as each such key in turn overwrites the field and a null leaves
// it alone; null when there is none.
const Json* findMember(const Json& object, std::string_view name) {
  const Json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    // Example: {"version":"1","VERSION":null} yields "1", and {"Version":"1","version":"2"} yields
    // "2".
    if (!it.value().is_null() && equalFold(it.key(), name)) found = &it.value();
  }
  return found;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Result<Bytes> decodeBase64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (const char c : text) {
    // Line breaks are dropped before the length check, so wrapped base64 passes; any other
    // whitespace fails as an illegal byte.
    if (c != '\r' && c != '\n') clean += c;
  }
  if (clean.size() % 4 != 0) return fail("illegal base64 data: length is not a multiple of 4");
  Bytes out;
  out.reserve(clean.size() / 4 * 3);
  for (std::size_t i = 0; i < clean.size(); i += 4) {
    const bool last = i + 4 == clean.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = clean[i + k];
      if (c == '=' && last && k >= 2) {
        values[k] = 0;
        ++padding;
        continue;
      }
      // Once padding has begun, a later byte other than "=" fails, so "TQ=A" is rejected.
      if (padding > 0 || (values[k] = base64Value(c)) < 0) {
        return fail("illegal base64 data at input byte " + std::to_string(i + k));
      }
    }
    // Four 6-bit values make 24 bits. Example: "TQ==" gives 19, 16, 0, 0, whose top byte is 77;
    // two padding characters keep only that byte.
    const unsigned triple = (unsigned(values[0]) << 18) | (unsigned(values[1]) << 12) |
                            (unsigned(values[2]) << 6) | unsigned(values[3]);
    out.push_back(static_cast<std::uint8_t>(triple >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(triple >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(triple));
  }
  return out;
}

Status decodeInfo(std::string_view document, Info& info) {
  Json value;
  try {
    // One JSON value is read; whatever follows it is not looked at.
    std::istringstream input{std::string(document)};
    input >> value;
  } catch (const Json::exception& error) {
    return fail(std::string("decode release information: ") + error.what());
  }
  // A document that is JSON null succeeds and leaves info unchanged.
  if (value.is_null()) return {};
  if (!value.is_object()) {
    return fail(std::string("decode release information: expected an object, got ") +
                value.type_name());
  }
  std::optional<std::string> version;
  std::optional<Bytes> digest;
  // A member that is absent or null keeps the field's current value.
  if (const Json* member = findMember(value, "Version"); member && !member->is_null()) {
    if (!member->is_string()) {
      return fail(std::string("decode release information: Version is a ") + member->type_name() +
                  ", not a string");
    }
    version = member->get<std::string>();
  }
  if (const Json* member = findMember(value, "Sha256"); member && !member->is_null()) {
    if (!member->is_string()) {
      return fail(std::string("decode release information: Sha256 is a ") + member->type_name() +
                  ", not a string");
    }
    // A bad digest fails the whole decode, and the Version already read is not stored either.
    auto bytes = decodeBase64(member->get<std::string>());
    if (!bytes) return fail("decode release information: Sha256: " + bytes.error().message());
    digest = std::move(*bytes);
  }
  if (version) info.Version = std::move(*version);
  if (digest) info.Sha256 = std::move(*digest);
  return {};
}

}  // namespace mendrel
