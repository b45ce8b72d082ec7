#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "mendrel/requester.h"

namespace mendrel {

using corvane::support::fail;
using corvane::support::Result;

namespace {

// libcurl must be initialised once per process before any thread uses it.
bool curlReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

// Reason phrases for servers (HTTP/2 and later) that send none, so the status text
// still reads "404 Not Found".
std::string_view standardReason(long code) {
  switch (code) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

struct Transfer {
  std::size_t maxBodyBytes = 0;
  long code = 0;
  std::string statusText;  // "404 Not Found", from the latest status line
  Bytes body;
  bool tooLarge = false;
};

// Called once per header line of every response, redirects included; a status line
// starts a new response, whose status and body replace those of the one before.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    const std::size_t space = line.find(' ');
    transfer.statusText =
        space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
    transfer.code = 0;
    for (const char c : transfer.statusText) {
      if (c < '0' || c > '9') break;
      transfer.code = transfer.code * 10 + (c - '0');
      if (transfer.code > 999) break;
    }
    transfer.body.clear();
  }
  return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer.code != 200) return length;  // the body of a failed response is dropped
  if (transfer.body.size() + length > transfer.maxBodyBytes) {
    transfer.tooLarge = true;
    return 0;  // makes libcurl abort the transfer
  }
  transfer.body.insert(transfer.body.end(), data, data + length);
  return length;
}

}  // namespace

Result<Stream> HTTPRequester::Fetch(const std::string& url) {
  if (!curlReady()) return fail("get " + url + ": cannot initialise libcurl");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return fail("get " + url + ": cannot create a transfer");
  CURL* curl = handle.get();
  Transfer transfer;
  transfer.maxBodyBytes = limits_.maxBodyBytes;
  char errorText[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  // Signals cannot be used for time-outs in a threaded program.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // TLS peers are always verified, whatever the environment says.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(limits_.connectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits_.stallBytesPerSecond);
  const long stallSeconds = static_cast<long>((limits_.stallTimeout.count() + 999) / 1000);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSeconds < 1 ? 1L : stallSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits_.transferTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.maxBodyBytes));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(curl);
  // A response that is not 200 fails on its status, whatever became of its body.
  if (transfer.code != 0 && transfer.code != 200 &&
      (code == CURLE_OK || code == CURLE_FILESIZE_EXCEEDED || code == CURLE_WRITE_ERROR)) {
    std::string message = "bad http status from ";
    message.append(url).append(": ").append(transfer.statusText);
    if (transfer.statusText.find(' ') == std::string::npos) {
      const std::string_view reason = standardReason(transfer.code);
      if (!reason.empty()) message.append(" ").append(reason);
    }
    return fail(std::move(message));
  }
  if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    return fail("get " + url + ": response body exceeds " + std::to_string(limits_.maxBodyBytes) +
                " bytes");
  }
  if (code != CURLE_OK) {
    const std::string detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    return fail("get " + url + ": " + detail);
  }
  return Stream(std::make_unique<MemoryStream>(std::move(transfer.body)));
}

}  // namespace mendrel
