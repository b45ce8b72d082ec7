/*
 * Decides which update addresses may be fetched. libcurl's URL parser splits an address into
 * scheme and host. The policy accepts https with a non-empty host, or http whose host is a literal
 * loopback IPv4 or IPv6 address.
 */
#include "mendrel/url_policy.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <optional>

namespace mendrel {
namespace {

struct ParsedURL {
  std::string scheme;
  std::string host;
};

std::optional<ParsedURL> parse(std::string_view url) {
  // The unique_ptr frees the handle with curl_url_cleanup on every return path, the early failures
  // included.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::nullopt;
  const std::string text(url);
  // Only absolute addresses with a scheme the parser knows; no guessing of a scheme.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  ParsedURL parsed;
  for (auto [part, out] :
       {std::pair{CURLUPART_SCHEME, &parsed.scheme}, std::pair{CURLUPART_HOST, &parsed.host}}) {
    char* value = nullptr;
    if (curl_url_get(handle.get(), part, &value, 0) != CURLUE_OK) return std::nullopt;
    *out = value;
    curl_free(value);
  }
  return parsed;
}

bool isLoopbackHost(std::string host) {
  // An IPv6 literal comes with its brackets, which inet_pton needs removed.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    in6_addr address{};
    return ::inet_pton(AF_INET6, host.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
  }
  in_addr address{};
  // inet_pton accepts only the full dotted form, so "127.1" or "0x7f.1" do not slip by.
  if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace

bool isHttpsURL(std::string_view url) {
  const auto parsed = parse(url);
  return parsed && parsed->scheme == "https";
}

bool isAllowedUpdateURL(std::string_view url) {
  const auto parsed = parse(url);
  if (!parsed) return false;
  if (parsed->scheme == "https") return !parsed->host.empty();
  return parsed->scheme == "http" && isLoopbackHost(parsed->host);
}

}  // namespace mendrel
