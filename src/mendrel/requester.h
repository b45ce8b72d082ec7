// How the updater obtains the update server's resources.
#pragma once

#include <chrono>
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

// Bounds of one HTTP request; the defaults are the program's limits.
struct HTTPLimits {
  std::chrono::milliseconds connectTimeout = kConnectTimeout;
  std::chrono::milliseconds stallTimeout = kStallTimeout;
  long stallBytesPerSecond = kStallBytesPerSecond;
  std::chrono::milliseconds transferTimeout = kTransferTimeout;
  std::size_t maxBodyBytes = kMaxDownloadBytes;
};

// The built-in fetcher: a plain GET through libcurl that follows redirects and always
// verifies TLS peers. Only status 200 succeeds; any other fails with
// "bad http status from <url>: <code and reason as sent>". The body is read into memory
// (within limits.maxBodyBytes) and handed out as a stream.
class HTTPRequester final : public Requester {
 public:
  HTTPRequester() = default;
  explicit HTTPRequester(HTTPLimits limits) : limits_(limits) {}
  corvane::support::Result<Stream> Fetch(const std::string& url) override;

 private:
  HTTPLimits limits_;
};

}  // namespace mendrel
