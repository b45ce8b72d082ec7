// The built-in fetcher against real servers on loopback: plain HTTP from the test's
// own server, and TLS from "openssl s_server" with a certificate nobody trusts.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "fixtures/http_server.h"
#include "fixtures/recording_requester.h"
#include "fixtures/release_tools.h"
#include "mendrel/gunzip.h"
#include "mendrel/requester.h"

namespace mendrel {
namespace {

using testing::respond;

// libcurl's own words when a redirect leads to a protocol it was told not to follow.
constexpr const char* kFileRefusal = "Protocol \"file\" not supported or disabled in libcurl";
// Both are libcurl's messages, passed on after the "get URL: " prefix.
constexpr const char* kHttpRefusal = "Protocol \"http\" not supported or disabled in libcurl";

// Reads at most 1 MiB and closes the stream; a failed read yields a placeholder, so the comparison
// shows it instead of stopping the test.
std::string body(Stream& stream) {
  auto bytes = readAll(*stream, 1 << 20);
  stream->Close();
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<read failed>";
}

// Any status but 200 fails, 201 included, with the message "bad http status from URL: code
// reason". When the server sends no reason, the standard phrase for the code is used, and an
// unrouted path gets the test server's 404.
TEST(HTTPRequester, OnlyStatus200Succeeds) {
  testing::HttpServer server;
  server.route("/ok", respond(200, "OK", "the body"));
  server.route("/missing", respond(404, "Not Found", "nothing here"));
  server.route("/teapot", respond(418, "I'm a teapot", "short and stout"));
  server.route("/created", respond(201, "Created", "made"));
  server.route("/bare", respond(503, "", ""));

  auto ok = HTTPRequester().Fetch(server.origin() + "/ok");
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(body(*ok), "the body");

  const struct {
    const char* path;
    const char* status;
  } failures[] = {
      {"/missing", "404 Not Found"},
      {"/teapot", "418 I'm a teapot"},
      {"/created", "201 Created"},
      {"/bare", "503 Service Unavailable"},  // no reason sent: the standard one is shown
      {"/unrouted", "404 Not Found"},
  };
  for (const auto& f : failures) {
    const std::string url = server.origin() + f.path;
    auto result = HTTPRequester().Fetch(url);
    ASSERT_FALSE(result.has_value()) << f.path;
    EXPECT_EQ(result.error().message(), "bad http status from " + url + ": " + f.status);
  }
}

// hop1 redirects relatively to hop2, which redirects with 301 to an absolute URL. A self-redirect
// ends in a transport error rather than looping, and a redirect to a missing page reports the
// status under the first URL, not the one it ended on.
TEST(HTTPRequester, RedirectsAreFollowedButNotForEverNorToFiles) {
  testing::HttpServer server;
  server.route("/target", respond(200, "OK", "arrived"));
  server.redirect("/hop1", "/hop2");
  server.redirect("/hop2", server.origin() + "/target", 301);
  server.redirect("/loop", "/loop");
  server.redirect("/to-file", "file:///etc/passwd");
  server.redirect("/to-missing", "/nowhere");

  auto followed = HTTPRequester().Fetch(server.origin() + "/hop1");
  ASSERT_TRUE(followed.has_value()) << followed.error().message();
  EXPECT_EQ(body(*followed), "arrived");

  auto loop = HTTPRequester().Fetch(server.origin() + "/loop");
  ASSERT_FALSE(loop.has_value());
  EXPECT_TRUE(loop.error().message().starts_with("get " + server.origin() + "/loop: "));

  // libcurl itself refuses to follow to a file: the error is its own, not a status.
  auto file = HTTPRequester().Fetch(server.origin() + "/to-file");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().message(), "get " + server.origin() + "/to-file: " + kFileRefusal);

  auto missing = HTTPRequester().Fetch(server.origin() + "/to-missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "bad http status from " + server.origin() + "/to-missing: 404 Not Found");
}

// The limit is inclusive: a 5000-byte body fails at 4096 and passes at exactly 5000.
TEST(HTTPRequester, BodyLargerThanTheLimitIsRefused) {
  testing::HttpServer server;
  server.route("/big", respond(200, "OK", std::string(5000, 'b')));
  HTTPOptions limits;
  limits.maxBodyBytes = 4096;
  auto result = HTTPRequester(limits).Fetch(server.origin() + "/big");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "get " + server.origin() + "/big: response body exceeds 4096 bytes");
  limits.maxBodyBytes = 5000;
  EXPECT_TRUE(HTTPRequester(limits).Fetch(server.origin() + "/big").has_value());
}

// A one-second stallTimeout ends the stalled route's transfer with a transport error rather than a
// status error.
TEST(HTTPRequester, StalledTransferIsAbandoned) {
  testing::HttpServer server;
  testing::HttpResponse stalled = respond(200, "OK", std::string(1000, 's'));
  stalled.stall = true;
  server.route("/stall", stalled);
  HTTPOptions limits;
  limits.stallTimeout = std::chrono::seconds(1);
  auto result = HTTPRequester(limits).Fetch(server.origin() + "/stall");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message().starts_with("get " + server.origin() + "/stall: "))
      << result.error().message();
}

TEST(HTTPRequester, UnreachableServerIsATransportError) {
  // A port that was just free: nothing listens on it.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding with port 0 lets the system choose the port, which getsockname then reads back.
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";
  auto result = HTTPRequester().Fetch(url);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().message().starts_with("get " + url + ": "))
      << result.error().message();
}

// "openssl s_server -HTTP" on loopback with a certificate of its own for 127.0.0.1: each
// file of its folder is sent as it is, so a file holds a whole response.
class TlsServer {
 public:
  TlsServer() {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) return;
    testing::run(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        dir_.file("key.pem") + "' -out '" + dir_.file("cert.pem") + "' >/dev/null 2>&1");
    // Choose a free port, then let the TLS server take it.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    port_ = std::to_string(ntohs(address.sin_port));
    // The child's standard output goes into this pipe so the parent can watch for s_server's
    // ACCEPT line.
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(ready[1], STDOUT_FILENO);
      ::close(ready[0]);
      // Working in dir_ lets s_server find cert.pem and key.pem by relative name and serve the
      // files written by serve. Exits 126 or 127 close the pipe, so the parent reads end of file
      // and started stays false.
      if (::chdir(dir_.path().c_str()) != 0) ::_exit(126);
      ::execlp("openssl", "openssl", "s_server", "-HTTP", "-accept", ("127.0.0.1:" + port_).c_str(),
               "-cert", "cert.pem", "-key", "key.pem", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    // s_server says ACCEPT once it listens; wait for it (or for its end).
    std::string said;
    char buffer[256];
    // Reads are appended to said because ACCEPT may arrive split across reads; ten seconds of
    // silence or an end of file stops the wait.
    while (said.find("ACCEPT") == std::string::npos) {
      pollfd waiting{ready[0], POLLIN, 0};
      if (::poll(&waiting, 1, 10000) <= 0) break;  // never wait for ever on a silent server
      const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
      if (n <= 0) break;
      said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(ready[0]);
    started_ = said.find("ACCEPT") != std::string::npos;
  }
  // Stops s_server and reaps it so no process outlives the test.
  ~TlsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return started_; }
  std::string origin() const { return "https://127.0.0.1:" + port_; }
  std::string certificate() const { return dir_.file("cert.pem"); }
  // The file name is the request path, and the file must hold a whole raw HTTP response, status
  // line and headers included.
  void serve(const std::string& name, const std::string& response) {
    testing::writeFile(dir_.file(name), response);
  }

 private:
  testing::TempDir dir_;
  std::string port_;
  pid_t pid_ = -1;
  bool started_ = false;
};

// Without caFile the self-signed certificate is rejected with a message that mentions it; with
// caFile the fetch works. The 302 to the plain server is refused, and that server's route count of
// 0 shows no request reached it.
TEST(HTTPRequester, TlsPeersAreVerifiedAndTlsIsNeverDropped) {
  TlsServer tls;
  if (!tls.started()) GTEST_SKIP() << "no openssl s_server";
  testing::HttpServer plain;
  plain.route("/target", respond(200, "OK", "served without TLS"));
  tls.serve("ok", "HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\nsecured");
  tls.serve("down", "HTTP/1.0 302 Found\r\nLocation: " + plain.origin() + "/target\r\n\r\n");

  // Nobody trusts the server's certificate.
  auto untrusted = HTTPRequester().Fetch(tls.origin() + "/ok");
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_NE(untrusted.error().message().find("certificate"), std::string::npos)
      << untrusted.error().message();

  HTTPOptions trusting;
  trusting.caFile = tls.certificate();
  auto trusted = HTTPRequester(trusting).Fetch(tls.origin() + "/ok");
  ASSERT_TRUE(trusted.has_value()) << trusted.error().message();
  EXPECT_EQ(body(*trusted), "secured");

  // Even to loopback, a redirect does not leave TLS: libcurl refuses it itself.
  auto downgraded = HTTPRequester(trusting).Fetch(tls.origin() + "/down");
  ASSERT_FALSE(downgraded.has_value());
  EXPECT_EQ(downgraded.error().message(), "get " + tls.origin() + "/down: " + kHttpRefusal);
  EXPECT_EQ(plain.count("/target"), 0);
}

// Only a literal loopback IP may use plain http, and localhost is refused as a name. No refused
// address reaches the server, which the final count of 1 checks.
TEST(HTTPRequester, OnlyHttpsOrLoopbackAddressesAreFetched) {
  testing::HttpServer server;
  server.route("/ok", respond(200, "OK", "near"));
  // Keeps only the ":port" suffix of the origin, to build other host names on the same port.
  const std::string port = server.origin().substr(server.origin().rfind(':'));
  EXPECT_TRUE(HTTPRequester().Fetch("http://127.0.0.1" + port + "/ok").has_value());
  for (const std::string& url : std::vector<std::string>{
           "http://example.invalid/x",
           "http://localhost" + port + "/ok",  // a name, whatever it resolves to
           "http://127.0.0.1.example.invalid/x",
           "ftp://127.0.0.1/x",
           "file:///etc/passwd",
           "not an address",
       }) {
    auto result = HTTPRequester().Fetch(url);
    ASSERT_FALSE(result.has_value()) << url;
    EXPECT_EQ(result.error().message(),
              "get " + url + ": refused: only https, or http to a loopback address");
  }
  EXPECT_EQ(server.count("/ok"), 1);
}

// An empty reply and text without a status line both fail as transport errors that name the URL.
TEST(HTTPRequester, ReplyWithoutStatusIsAnError) {
  testing::HttpServer server;
  testing::HttpResponse silent;
  silent.raw = "";
  server.route("/silent", silent);
  testing::HttpResponse bare;
  bare.raw = "just some bytes, no status line\n";
  server.route("/bare", bare);
  for (const char* path : {"/silent", "/bare"}) {
    const std::string url = server.origin() + path;
    auto result = HTTPRequester().Fetch(url);
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_TRUE(result.error().message().starts_with("get " + url + ": "))
        << result.error().message();
  }
}

// The fetch runs on another thread, and the stop is requested only after the server has seen the
// request, so the abort hits a transfer in progress. Twenty seconds bounds the wait. A later fetch
// with the already-stopped token fails at once without reaching the server, as the count of 1
// shows.
TEST(HTTPRequesterConcurrency, AbortEndsATransferInProgress) {
  testing::HttpServer server;
  testing::HttpResponse stalled = respond(200, "OK", std::string(1000, 's'));
  stalled.stall = true;
  server.route("/stall", stalled);
  std::stop_source closing;
  HTTPOptions options;
  options.abort = closing.get_token();  // only the abort can end this transfer early
  auto fetched = std::async(
      std::launch::async, [&] { return HTTPRequester(options).Fetch(server.origin() + "/stall"); });
  ASSERT_TRUE(testing::waitFor([&] { return server.count("/stall") == 1; }));
  closing.request_stop();
  ASSERT_EQ(fetched.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto result = fetched.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "get " + server.origin() + "/stall: transfer aborted");
  // Once aborted, nothing more is asked for.
  auto later = HTTPRequester(options).Fetch(server.origin() + "/stall");
  EXPECT_EQ(later.error().message(), "get " + server.origin() + "/stall: transfer aborted");
  EXPECT_EQ(server.count("/stall"), 1);
}

// The limit is inclusive: 100000 bytes decompress with a limit of 100000 and fail at 99999.
// Concatenated gzip members decode as one stream of 100000 + 4 bytes, and a changed trailer CRC
// fails with "incorrect data check".
TEST(Gunzip, DecompressesWithinTheLimit) {
  const std::string text(100000, 'q');
  const std::string packed = testing::gzipBytes(text);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(packed.data()),
                                            packed.size());
  auto whole = gunzip(bytes, text.size());
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  EXPECT_EQ(whole->size(), text.size());
  auto tooBig = gunzip(bytes, text.size() - 1);
  ASSERT_FALSE(tooBig.has_value());
  EXPECT_EQ(tooBig.error().message(), "gzip: decompressed size exceeds 99999 bytes");

  // Two members one after the other make one file; a broken checksum is an error.
  const std::string twice = packed + testing::gzipBytes("tail");
  auto both = gunzip({reinterpret_cast<const std::uint8_t*>(twice.data()), twice.size()}, 1 << 20);
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->size(), text.size() + 4);
  std::string corrupt = packed;
  corrupt[corrupt.size() - 6] ^= 0x01;  // inside the CRC-32 of the trailer
  auto bad =
      gunzip({reinterpret_cast<const std::uint8_t*>(corrupt.data()), corrupt.size()}, 1 << 20);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "gzip: incorrect data check");
}

}  // namespace
}  // namespace mendrel
