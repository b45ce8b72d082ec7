// The Updater against a real HTTP server on loopback: release documents, the patch path
// with a real bsdiff patch between two built executables, the fall-back to the full
// download, digests, redirects and the escaping of the addresses.
#include "mendrel/updater.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <mutex>

#include "fixtures/recording_requester.h"
#include "fixtures/updater_fixture.h"
#include "mendrel/executable_path.h"
#include "mendrel/install_lock.h"

namespace mendrel {
namespace {

using corvane::support::Result;
using testing::HttpResponse;
using testing::publish;
using testing::readFile;
using testing::releaseDocument;
using testing::respond;
using testing::sha256Base64;

// The three addresses for corvane on linux-amd64: the release document, the patch from 1.0.0 to
// 2.0.0, and the gzip full download of 2.0.0.
class UpdaterTest : public testing::UpdaterFixture {
 protected:
  const std::string infoPath = "/stable/corvane/linux-amd64.json";
  const std::string patchPath = "/stable/corvane/1.0.0/2.0.0/linux-amd64";
  const std::string binPath = "/stable/corvane/2.0.0/linux-amd64.gz";

  void serveDocument(const std::string& body) {
    HttpResponse response;
    response.body = body;
    server.route(infoPath, response);
  }
  // Each three zero bytes encode to "AAAA". A remainder of one byte adds "AA==" and a remainder of
  // two adds "AAA=". For example, 31 = 10·3 + 1 gives 40 A's plus "AA==". This builds digests one
  // byte shorter and one longer than SHA-256's 32.
  static std::string base64OfBytes(std::size_t length) {
    // Standard Base64 of `length` zero bytes.
    static const char* kTable = "AAAA";
    std::string out;
    for (std::size_t i = 0; i < length / 3; ++i) out += kTable;
    if (length % 3 == 1) out += "AA==";
    if (length % 3 == 2) out += "AAA=";
    return out;
  }
};

TEST_F(UpdaterTest, ReleaseDocuments) {
  const std::string good = sha256Base64("anything");
  const struct {
    const char* name;
    std::vector<std::string> documents;  // fetched one after another
    const char* available;               // result of the last fetch, or null on error
    const char* error;
  } cases[] = {
      {"equal version", {R"({"Version": "1.0.0", "Sha256": ")" + good + "\"}"}, "", nullptr},
      {"newer version", {R"({"Version": "2.0.0", "Sha256": ")" + good + "\"}"}, "2.0.0", nullptr},
      {"older version", {R"({"Version": "0.9.0", "Sha256": ")" + good + "\"}"}, "0.9.0", nullptr},
      {"version compared exactly",
       {R"({"Version": "1.0.0 ", "Sha256": ")" + good + "\"}"},
       "1.0.0 ",
       nullptr},
      {"missing version keeps the previous one",
       {R"({"Version": "2.0.0", "Sha256": ")" + good + "\"}", R"({"Sha256": ")" + good + "\"}"},
       "2.0.0",
       nullptr},
      {"mixed-case keys",
       {R"({"vErSiOn": "3.1.0", "SHA256": ")" + good + "\", \"extra\": 1}"},
       "3.1.0",
       nullptr},
      {"of keys equal but for case the last counts",
       {R"({"Version": "9.9.9", "VERSION": "3.2.0", "version": null, "sha256": ")" + good + "\"}"},
       "3.2.0",
       nullptr},
      {"digest of 31 bytes",
       {R"({"Version": "2.0.0", "Sha256": ")" + base64OfBytes(31) + "\"}"},
       nullptr,
       "bad cmd hash in info"},
      {"digest of 33 bytes",
       {R"({"Version": "2.0.0", "Sha256": ")" + base64OfBytes(33) + "\"}"},
       nullptr,
       "bad cmd hash in info"},
      {"no digest", {R"({"Version": "2.0.0"})"}, nullptr, "bad cmd hash in info"},
      {"undecodable", {R"({"Version": "2.0.0", )"}, nullptr, "decode release information: "},
      {"not an object",
       {R"(["2.0.0"])"},
       nullptr,
       "decode release information: expected an object, got array"},
      {"version not a string",
       {R"({"Version": 2})"},
       nullptr,
       "decode release information: Version is a number, not a string"},
      {"digest not base64",
       {R"({"Version": "2", "Sha256": "***"})"},
       nullptr,
       "decode release information: Sha256: illegal base64 data"},
  };
  // Each case gets a fresh updater and fetches its documents in order, and only the last result is
  // checked. The "missing version" case shows that the same updater keeps the version from an
  // earlier fetch.
  for (const auto& c : cases) {
    Updater updater = makeUpdater();
    Result<std::string> result;
    for (const auto& document : c.documents) {
      serveDocument(document);
      result = updater.UpdateAvailable();
    }
    if (c.available != nullptr) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
      // Versions are compared for equality only: 0.9.0 is reported like a newer one, a trailing
      // space counts, and an equal version yields an empty string.
      EXPECT_EQ(*result, c.available) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      // Only the start of the error is checked, so decoder detail after the prefix may vary.
      EXPECT_TRUE(result.error().message().starts_with(c.error))
          << c.name << ": " << result.error().message();
    }
  }
}

TEST_F(UpdaterTest, EqualVersionUpdatesNothing) {
  publish(server, "/stable/", "corvane", "1.0.0", two);
  Updater updater = makeUpdater();
  ASSERT_TRUE(updater.Update().has_value());
  // With an equal version, Update fetches only the document and leaves the file alone.
  EXPECT_EQ(server.requests(), std::vector<std::string>{infoPath});
  EXPECT_TRUE(readFile(executable()) == one);
}

TEST_F(UpdaterTest, RealPatchTurnsTheFirstExecutableIntoTheSecond) {
  publish(server, "/stable/", "corvane", "2.0.0", two, "1.0.0", testing::bsdiffBytes(one, two));
  Updater updater = makeUpdater();
  int successes = 0;
  // Counts successful installs; exactly one is expected.
  updater.OnSuccessfulUpdate = [&] { ++successes; };
  auto updated = updater.Update();
  ASSERT_TRUE(updated.has_value()) << updated.error().message();
  EXPECT_TRUE(readFile(executable()) == two);
  EXPECT_EQ(successes, 1);
  // The patch was applied, so the full download is never requested.
  EXPECT_EQ(server.requests(), (std::vector<std::string>{infoPath, patchPath}));
  EXPECT_FALSE(testing::fileExists(dir.file(".corvane.new")));
  EXPECT_FALSE(testing::fileExists(dir.file(".corvane.old")));
  // The installed file is a working program again.
  struct stat info {};
  ASSERT_EQ(::stat(executable().c_str(), &info), 0);
  // 0100 is the owner-execute bit, which must be set on the installed file.
  EXPECT_NE(info.st_mode & 0100, 0u);
  // Runs the installed file, and grep looks for text that only `two` prints.
  testing::run("'" + executable() + "' | grep -q 'second version'");
  // The running version is still the old one: the update stays reported as available.
  EXPECT_EQ(*updater.UpdateAvailable(), "2.0.0");
}

TEST_F(UpdaterTest, MissingOrBrokenPatchFallsBackToTheFullDownload) {
  const struct {
    const char* name;
    int patchStatus;
    std::string patchBody;
  } cases[] = {
      {"patch 404", 404, ""},
      {"patch 500", 500, ""},
      {"corrupt patch", 200, "BSDIFF40 but nothing sensible after it"},
      {"patch for other bytes", 200, testing::bsdiffBytes(two, one)},
  };
  int downloads = 0;
  for (const auto& c : cases) {
    // Each case starts again from `one`. The server's counts carry across cases, so `downloads`
    // rises 1, 2, 3, 4.
    testing::writeFile(executable(), one, 0755);
    publish(server, "/stable/", "corvane", "2.0.0", two);
    HttpResponse patch;
    patch.status = c.patchStatus;
    patch.reason = c.patchStatus == 200 ? "OK" : "Oops";
    patch.body = c.patchBody;
    server.route(patchPath, patch);
    Updater updater = makeUpdater();
    auto updated = updater.Update();
    ASSERT_TRUE(updated.has_value()) << c.name << ": " << updated.error().message();
    EXPECT_TRUE(readFile(executable()) == two) << c.name;
    EXPECT_EQ(server.count(binPath), ++downloads) << c.name;
  }
}

TEST_F(UpdaterTest, DigestMissedByPatchAndDownload) {
  publish(server, "/stable/", "corvane", "2.0.0", two, "1.0.0", testing::bsdiffBytes(one, two));
  // The document's digest describes other bytes, so both the patched result and the full download
  // fail the check.
  serveDocument(releaseDocument("2.0.0", "some other executable"));
  Updater updater = makeUpdater();
  auto updated = updater.Update();
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().message(), "new file hash mismatch after patch");
  EXPECT_EQ(updated.error().message(), ErrHashMismatch().message());
  // Each source is fetched once, and the file stays `one` after both fail.
  EXPECT_TRUE(readFile(executable()) == one);
  EXPECT_EQ(server.count(patchPath), 1);
  EXPECT_EQ(server.count(binPath), 1);
  EXPECT_FALSE(testing::fileExists(dir.file(".corvane.new")));
}

TEST_F(UpdaterTest, FullDownloadFailures) {
  const struct {
    const char* name;
    HttpResponse bin;
    std::string error;
  } cases[] = {
      {"missing", respond(404, "Not Found", "gone"),
       "bad http status from " + baseURL() + "corvane/2.0.0/linux-amd64.gz: 404 Not Found"},
      {"not gzip", respond(200, "OK", "plain bytes, not gzip"), "gzip: incorrect header check"},
      {"cut short", respond(200, "OK", testing::gzipBytes(std::string(5000, 'z')).substr(0, 20)),
       "gzip: unexpected end of data"},
  };
  for (const auto& c : cases) {
    serveDocument(releaseDocument("2.0.0", two));
    server.route(binPath, c.bin);
    Updater updater = makeUpdater();
    auto updated = updater.Update();
    ASSERT_FALSE(updated.has_value()) << c.name;
    EXPECT_EQ(updated.error().message(), c.error) << c.name;
    // Any failed download leaves the installed file untouched.
    EXPECT_TRUE(readFile(executable()) == one) << c.name;
  }
}

TEST_F(UpdaterTest, RedirectsAreFollowed) {
  publish(server, "/mirror/", "corvane", "2.0.0", two, "1.0.0", testing::bsdiffBytes(one, two));
  // The document's redirect uses an absolute URL and the fixture's default status. The patch's
  // redirect is relative, with 301.
  server.redirect(infoPath, server.origin() + "/mirror/corvane/linux-amd64.json");
  server.redirect(patchPath, "/mirror/corvane/1.0.0/2.0.0/linux-amd64", 301);
  Updater updater = makeUpdater();
  auto updated = updater.Update();
  ASSERT_TRUE(updated.has_value()) << updated.error().message();
  EXPECT_TRUE(readFile(executable()) == two);
  // Both hops of each redirect are requested, and the full download is never needed.
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{infoPath, "/mirror/corvane/linux-amd64.json", patchPath,
                                      "/mirror/corvane/1.0.0/2.0.0/linux-amd64"}));
}

TEST_F(UpdaterTest, NamesAndVersionsAreEscapedInTheAddresses) {
  HttpResponse document;
  document.body = releaseDocument("2.0 rc/1", two);
  server.route("/stable/my+app/linux-amd64.json", document);
  // Arguments are the current version and the command name. A space becomes "+" and a slash
  // becomes "%2F" in every address.
  Updater updater = makeUpdater("1.0/beta", "my app");
  auto updated = updater.Update();
  ASSERT_FALSE(updated.has_value());  // nothing but the document is served
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{"/stable/my+app/linux-amd64.json",
                                      "/stable/my+app/1.0%2Fbeta/2.0+rc%2F1/linux-amd64",
                                      "/stable/my+app/2.0+rc%2F1/linux-amd64.gz"}));
}

TEST_F(UpdaterTest, ReleaseDocumentOverOneMebibyteIsRefused) {
  std::string document = releaseDocument("2.0.0", two);
  // 1 << 20 is 1048576. Padding to that plus one byte is refused, and one byte less is accepted,
  // so the limit is inclusive.
  document.append((1 << 20) + 1 - document.size(), ' ');  // still valid JSON, one byte too long
  serveDocument(document);
  Updater updater = makeUpdater();
  auto result = updater.UpdateAvailable();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "get " + baseURL() + "corvane/linux-amd64.json: response body exceeds 1048576 bytes");
  document.pop_back();
  serveDocument(document);
  EXPECT_EQ(*updater.UpdateAvailable(), "2.0.0");
}

TEST_F(UpdaterTest, SecondUpdatePatchesTheInstalledFile) {
  // After the first update the running executable's path names the removed old file; the
  // second patches what the first installed, from the version it installed.
  publish(server, "/stable/", "corvane", "2.0.0", two, "1.0.0", testing::bsdiffBytes(one, two));
  Updater updater = makeUpdater();
  ASSERT_TRUE(updater.Update().has_value());
  // The updater remembers which file it installed and which version that file holds.
  EXPECT_EQ(updater.installedPath(), executable());
  EXPECT_EQ(updater.installedVersion(), "2.0.0");
  // Points the running executable's path at the removed old file.
  setExecutablePathOverride(dir.file(".corvane.old"));

  const std::string three = one + "and a third version";
  publish(server, "/stable/", "corvane", "3.0.0", three, "2.0.0", testing::bsdiffBytes(two, three));
  const std::size_t before = server.requests().size();
  auto second = updater.Update();
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_TRUE(readFile(executable()) == three);
  const auto requests = server.requests();
  // The second patch is fetched from 2.0.0, the installed version, not 1.0.0.
  EXPECT_EQ(std::vector<std::string>(requests.begin() + before, requests.end()),
            (std::vector<std::string>{infoPath, "/stable/corvane/2.0.0/3.0.0/linux-amd64"}));
  EXPECT_FALSE(testing::fileExists(dir.file(".corvane.old")));
  EXPECT_FALSE(testing::fileExists(dir.file(".corvane.new")));

  // Asked again, the installed file already is the published one: nothing is fetched
  // beyond the document, and the update succeeds.
  const std::size_t third = server.requests().size();
  ASSERT_TRUE(updater.Update().has_value());
  // Only the document is fetched, one more request.
  EXPECT_EQ(server.requests().size(), third + 1);
}

TEST_F(UpdaterTest, SecondCopyWaitsForTheInstallLockAndFindsTheWorkDone) {
  publish(server, "/stable/", "corvane", "2.0.0", two, "1.0.0", testing::bsdiffBytes(one, two));
  const std::string stateFolder = dir.file(".mendrel-selfupdate");
  ASSERT_TRUE(makeFolders(stateFolder).has_value());
  // The other copy: its own open file description, so its lock excludes this one.
  const int other = ::open(installLockPath(stateFolder).c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(other, 0);
  // flock locks belong to an open file description, so this descriptor's lock excludes the
  // updater's own open of the same file.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);

  std::mutex mu;
  std::vector<std::string> said;
  Updater updater = makeUpdater();
  updater.Logger = [&](std::string_view line) {
    std::lock_guard lock(mu);
    said.emplace_back(line);
  };
  auto updating = std::async(std::launch::async, [&] { return updater.Update(); });
  ASSERT_TRUE(testing::waitFor([&] {
    std::lock_guard lock(mu);
    return !said.empty();
  }));
  EXPECT_EQ(said[0], "update: another copy of the program is installing an update in " +
                         stateFolder + "; waiting for it");
  // Update is still blocked on the lock.
  EXPECT_NE(updating.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  EXPECT_TRUE(readFile(executable()) == one);
  // The other copy installs the release and lets go.
  testing::writeFile(executable(), two, 0755);
  ::close(other);
  ASSERT_EQ(updating.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto updated = updating.get();
  ASSERT_TRUE(updated.has_value()) << updated.error().message();
  EXPECT_EQ(server.count(patchPath), 0);
  // Neither the patch nor the full download is fetched after the wait.
  EXPECT_EQ(server.count(binPath), 0);
  EXPECT_TRUE(readFile(executable()) == two);
  // The wait message is the only line logged.
  EXPECT_EQ(said.size(), 1u);
}

TEST_F(UpdaterTest, WaitForTheInstallLockEndsWhenAborted) {
  publish(server, "/stable/", "corvane", "2.0.0", two, "1.0.0", testing::bsdiffBytes(one, two));
  const std::string stateFolder = dir.file(".mendrel-selfupdate");
  ASSERT_TRUE(makeFolders(stateFolder).has_value());
  const int other = ::open(installLockPath(stateFolder).c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  std::stop_source closing;
  std::atomic<bool> waiting{false};
  Updater updater = makeUpdater();
  updater.Abort = closing.get_token();
  // The Logger's first call is the wait message, which marks that Update is blocked on the lock.
  updater.Logger = [&](std::string_view) { waiting = true; };
  auto updating = std::async(std::launch::async, [&] { return updater.Update(); });
  ASSERT_TRUE(testing::waitFor([&] { return waiting.load(); }));
  // Stopping the Abort token ends the wait with an error naming the lock file.
  closing.request_stop();
  ASSERT_EQ(updating.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto updated = updating.get();
  ::close(other);
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().message(), "lock " + installLockPath(stateFolder) + ": aborted");
  EXPECT_TRUE(readFile(executable()) == one);
}

TEST_F(UpdaterTest, FetcherThatReturnsNoStream) {
  struct NoStream final : Requester {
    // A default Stream carries nothing to read, and the updater reports it with the message below.
    Result<Stream> Fetch(const std::string&) override { return Stream(); }
  };
  Updater updater = makeUpdater();
  updater.Requester = std::make_shared<NoStream>();
  auto result = updater.UpdateAvailable();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "Fetch was expected to return non-nil ReadCloser");
}

TEST_F(UpdaterTest, ExecutablePathFailureIsReturned) {
  // Points the executable path at a file that does not exist; Update's error starts with opening
  // that path.
  setExecutablePathOverride(dir.file("no-such-program"));
  publish(server, "/stable/", "corvane", "2.0.0", two);
  Updater updater = makeUpdater();
  auto updated = updater.Update();
  ASSERT_FALSE(updated.has_value());
  EXPECT_TRUE(updated.error().message().starts_with("open " + dir.file("no-such-program")))
      << updated.error().message();
}

}  // namespace
}  // namespace mendrel
