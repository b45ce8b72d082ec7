// How the updater obtains the update server's resources.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "mendrel/limits.h"
#include "mendrel/stream.h"

namespace mendrel {

// A fetcher of one address. The result is a stream the caller must close.
class Requester {
 public:
  virtual ~Requester() = default;
  virtual corvane::support::Result<Stream> Fetch(const std::string& url) = 0;
};

// Bounds and controls of one HTTP request; the defaults are the limits of a download.
struct HTTPOptions {
  std::chrono::milliseconds connectTimeout = kConnectTimeout;
  std::chrono::milliseconds stallTimeout = kStallTimeout;
  long stallBytesPerSecond = kStallBytesPerSecond;
  std::chrono::milliseconds transferTimeout = kTransferTimeout;
  std::size_t maxBodyBytes = kMaxDownloadBytes;
  // A transfer in progress ends soon after a stop is requested here (the program is
  // closing and must not wait for the network).
  std::stop_token abort;
  // A file of certificates to trust instead of the system's; tests use their own.
  std::string caFile;
};

// The built-in fetcher: a plain GET through libcurl that follows redirects and always
// verifies TLS peers. Only addresses that isAllowedUpdateURL accepts are fetched, and a
// redirect from https never leads to plain http. Only status 200 succeeds; any other
// fails with "bad http status from <url>: <code and reason as sent>". The body is read
// into memory (within options.maxBodyBytes) and handed out as a stream.
class HTTPRequester final : public Requester {
 public:
  HTTPRequester() = default;
  explicit HTTPRequester(HTTPOptions options) : options_(std::move(options)) {}
  corvane::support::Result<Stream> Fetch(const std::string& url) override;

 private:
  HTTPOptions options_;
};

}  // namespace mendrel
