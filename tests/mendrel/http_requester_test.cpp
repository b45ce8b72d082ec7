// The built-in fetcher against real servers on loopback: plain HTTP from the test's
// own server, and TLS from "openssl s_server" with a certificate nobody trusts.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/http_server.h"
#include "fixtures/release_tools.h"
#include "mendrel/gunzip.h"
#include "mendrel/requester.h"

namespace mendrel {
namespace {

using testing::respond;

std::string body(Stream& stream) {
  auto bytes = readAll(*stream, 1 << 20);
  stream->Close();
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<read failed>";
}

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

  auto file = HTTPRequester().Fetch(server.origin() + "/to-file");
  ASSERT_FALSE(file.has_value());

  auto missing = HTTPRequester().Fetch(server.origin() + "/to-missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(),
            "bad http status from " + server.origin() + "/to-missing: 404 Not Found");
}

TEST(HTTPRequester, BodyLargerThanTheLimitIsRefused) {
  testing::HttpServer server;
  server.route("/big", respond(200, "OK", std::string(5000, 'b')));
  HTTPLimits limits;
  limits.maxBodyBytes = 4096;
  auto result = HTTPRequester(limits).Fetch(server.origin() + "/big");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "get " + server.origin() + "/big: response body exceeds 4096 bytes");
  limits.maxBodyBytes = 5000;
  EXPECT_TRUE(HTTPRequester(limits).Fetch(server.origin() + "/big").has_value());
}

TEST(HTTPRequester, StalledTransferIsAbandoned) {
  testing::HttpServer server;
  testing::HttpResponse stalled = respond(200, "OK", std::string(1000, 's'));
  stalled.stall = true;
  server.route("/stall", stalled);
  HTTPLimits limits;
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

TEST(HTTPRequester, UntrustedCertificateIsRefused) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
  testing::TempDir dir;
  testing::run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" +
               dir.file("key.pem") + "' -out '" + dir.file("cert.pem") + "' >/dev/null 2>&1");
  // Choose a free port, then let the TLS server take it.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  const std::string port = std::to_string(ntohs(address.sin_port));

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    ::dup2(ready[1], STDOUT_FILENO);
    ::close(ready[0]);
    ::execlp("openssl", "openssl", "s_server", "-www", "-accept", ("127.0.0.1:" + port).c_str(),
             "-cert", dir.file("cert.pem").c_str(), "-key", dir.file("key.pem").c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  // s_server says ACCEPT once it listens; wait for it (or for its end).
  std::string said;
  char buffer[256];
  while (said.find("ACCEPT") == std::string::npos) {
    pollfd waiting{ready[0], POLLIN, 0};
    if (::poll(&waiting, 1, 10000) <= 0) break;  // never wait for ever on a silent server
    const ssize_t n = ::read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  auto result = HTTPRequester().Fetch("https://127.0.0.1:" + port + "/");
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  ::close(ready[0]);
  ASSERT_NE(said.find("ACCEPT"), std::string::npos) << "the TLS server did not start";
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message().find("certificate"), std::string::npos)
      << result.error().message();
}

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
