#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "mendrel/requester.h"
#include "mendrel/url_policy.h"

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
  CURL* curl = nullptr;
  std::size_t maxBodyBytes = 0;
  std::string reason;  // the reason phrase of the latest status line, as sent
  Bytes body;
  bool tooLarge = false;
  std::stop_token abort;
};

long responseCode(CURL* curl) {
  long code = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) return 0;
  return code;
}

// Called once per header line of every response, redirects included; a status line
// starts a new response, whose reason and body replace those of the one before. The
// status code itself is libcurl's.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    // "HTTP/1.1 404 Not Found": the reason is what follows the code.
    const std::size_t codeStart = line.find(' ');
    const std::size_t reasonStart = codeStart == std::string_view::npos
                                        ? std::string_view::npos
                                        : line.find(' ', codeStart + 1);
    transfer.reason =
        reasonStart == std::string_view::npos ? "" : std::string(line.substr(reasonStart + 1));
    transfer.body.clear();
  }
  return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (responseCode(transfer.curl) != 200)
    return length;  // the body of a failed response is dropped
  if (transfer.body.size() + length > transfer.maxBodyBytes) {
    transfer.tooLarge = true;
    return 0;  // makes libcurl abort the transfer
  }
  transfer.body.insert(transfer.body.end(), data, data + length);
  return length;
}

// libcurl calls this at least once a second while a transfer runs, also while it waits
// for a connection or for data; a non-zero answer ends the transfer.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->abort.stop_requested() ? 1 : 0;
}

std::string statusText(long code, const std::string& reason) {
  std::string text = std::to_string(code);
  const std::string_view shown = reason.empty() ? standardReason(code) : std::string_view(reason);
  if (!shown.empty()) text.append(" ").append(shown);
  return text;
}

}  // namespace

Result<Stream> HTTPRequester::Fetch(const std::string& url) {
  if (!isAllowedUpdateURL(url)) {
    return fail("get " + url + ": refused: only https, or http to a loopback address");
  }
  if (options_.abort.stop_requested()) return fail("get " + url + ": transfer aborted");
  if (!curlReady()) return fail("get " + url + ": cannot initialise libcurl");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return fail("get " + url + ": cannot create a transfer");
  CURL* curl = handle.get();
  Transfer transfer;
  transfer.curl = curl;
  transfer.maxBodyBytes = options_.maxBodyBytes;
  transfer.abort = options_.abort;
  char errorText[CURL_ERROR_SIZE] = {};
  // A redirect may change the host but never drop TLS once it is in use.
  const char* protocols = isHttpsURL(url) ? "https" : "http,https";
  const long stallSeconds = static_cast<long>((options_.stallTimeout.count() + 999) / 1000);

  // Every option matters to what is fetched or how safely: a build of libcurl that
  // refuses one must not run the transfer without it.
  CURLcode set = CURLE_OK;
  const char* failedOption = nullptr;
#define MENDREL_SET(option, value)               \
  if (set == CURLE_OK) {                         \
    set = curl_easy_setopt(curl, option, value); \
    if (set != CURLE_OK) failedOption = #option; \
  }
  MENDREL_SET(CURLOPT_ERRORBUFFER, errorText);
  MENDREL_SET(CURLOPT_URL, url.c_str());
  MENDREL_SET(CURLOPT_HTTPGET, 1L);
  // Signals cannot be used for time-outs in a threaded program.
  MENDREL_SET(CURLOPT_NOSIGNAL, 1L);
  MENDREL_SET(CURLOPT_PROTOCOLS_STR, protocols);
  MENDREL_SET(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  MENDREL_SET(CURLOPT_FOLLOWLOCATION, 1L);
  MENDREL_SET(CURLOPT_MAXREDIRS, 10L);
  // A reply must carry a status line; a bare body is not a success.
  MENDREL_SET(CURLOPT_HTTP09_ALLOWED, 0L);
  // TLS peers are always verified, whatever the environment says.
  MENDREL_SET(CURLOPT_SSL_VERIFYPEER, 1L);
  MENDREL_SET(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.caFile.empty()) MENDREL_SET(CURLOPT_CAINFO, options_.caFile.c_str());
  MENDREL_SET(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
  MENDREL_SET(CURLOPT_LOW_SPEED_LIMIT, options_.stallBytesPerSecond);
  MENDREL_SET(CURLOPT_LOW_SPEED_TIME, stallSeconds < 1 ? 1L : stallSeconds);
  MENDREL_SET(CURLOPT_TIMEOUT_MS, static_cast<long>(options_.transferTimeout.count()));
  MENDREL_SET(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxBodyBytes));
  MENDREL_SET(CURLOPT_HEADERFUNCTION, &onHeader);
  MENDREL_SET(CURLOPT_HEADERDATA, &transfer);
  MENDREL_SET(CURLOPT_WRITEFUNCTION, &onBody);
  MENDREL_SET(CURLOPT_WRITEDATA, &transfer);
  MENDREL_SET(CURLOPT_XFERINFOFUNCTION, &onProgress);
  MENDREL_SET(CURLOPT_XFERINFODATA, &transfer);
  MENDREL_SET(CURLOPT_NOPROGRESS, 0L);
#undef MENDREL_SET
  if (set != CURLE_OK) {
    return fail("get " + url + ": set " + failedOption + ": " + curl_easy_strerror(set));
  }

  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_ABORTED_BY_CALLBACK) return fail("get " + url + ": transfer aborted");
  const long status = responseCode(curl);
  // A response that is not 200 fails on its status, whatever became of its body.
  if (status != 0 && status != 200 &&
      (code == CURLE_OK || code == CURLE_FILESIZE_EXCEEDED || code == CURLE_WRITE_ERROR)) {
    return fail("bad http status from " + url + ": " + statusText(status, transfer.reason));
  }
  if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    return fail("get " + url + ": response body exceeds " + std::to_string(options_.maxBodyBytes) +
                " bytes");
  }
  if (code != CURLE_OK) {
    const std::string detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    return fail("get " + url + ": " + detail);
  }
  if (status == 0) return fail("get " + url + ": reply without an http status");
  // Plain http is followed only between loopback addresses; a hop that left this machine
  // over plain http is not trusted, whatever it answered.
  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK ||
      effective == nullptr || !isAllowedUpdateURL(effective)) {
    return fail("get " + url + ": redirected to a refused address " +
                (effective != nullptr ? std::string(effective) : std::string("(unknown)")));
  }
  return Stream(std::make_unique<MemoryStream>(std::move(transfer.body)));
}

}  // namespace mendrel
