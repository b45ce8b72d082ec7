// The update controller: its defaults, its checks and hooks, and (in the Concurrency
// suites) the first check on the caller's thread and the periodic task.
#include "mendrel/kit.h"

#include <future>
#include <set>

#include "fixtures/recording_requester.h"
#include "fixtures/updater_fixture.h"
#include "mendrel/executable_path.h"

namespace mendrel {
namespace {

using namespace std::chrono_literals;
using corvane::support::Error;
using corvane::support::Status;
using testing::HttpResponse;
using testing::releaseDocument;
using testing::respond;

// Table of Config inputs against what Kit::New applies. A blank or whitespace-only base URL gives
// an empty URL and a disabled kit. Surrounding whitespace is trimmed, and a trailing slash is
// added to both the URL and the state directory. A zero or negative interval becomes 300s. An
// empty command name falls back to the executable's name without its extension.
TEST(KitDefaults, Table) {
  testing::TempDir dir;
  // Points the executable at tool.bin, so the rows with an empty command name expect "tool".
  setExecutablePathOverride(dir.file("tool.bin"));
  const struct {
    const char* baseURL;
    const char* stateDir;
    std::chrono::steady_clock::duration interval;
    const char* cmdName;
    const char* wantBaseURL;
    const char* wantStateDir;
    std::chrono::steady_clock::duration wantInterval;
    const char* wantCmdName;
  } cases[] = {
      {"", "", 0s, "", "", ".mendrel-selfupdate/", 300s, "tool"},
      {"   \t", "state", -5s, "corvane", "", "state/", 300s, "corvane"},
      {"https://u.example/stable", "state/", 60s, "", "https://u.example/stable/", "state/", 60s,
       "tool"},
      {"  https://u.example/stable/  ", ".x", 1s, "app", "https://u.example/stable/", ".x/", 1s,
       "app"},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.CurrentVersion = "1.0.0";
    cfg.BaseURL = c.baseURL;
    cfg.StateDir = c.stateDir;
    cfg.CheckInterval = c.interval;
    cfg.CmdName = c.cmdName;
    auto kit = Kit::New(cfg);
    const Config applied = kit->config();
    EXPECT_EQ(applied.BaseURL, c.wantBaseURL) << c.baseURL;
    EXPECT_EQ(applied.StateDir, c.wantStateDir) << c.stateDir;
    EXPECT_EQ(applied.CheckInterval, c.wantInterval);
    EXPECT_EQ(applied.CmdName, c.wantCmdName);
    // Restart and Logger are left unset in every row, yet both come back set, so Kit::New supplies
    // its own defaults for them.
    EXPECT_TRUE(applied.Restart);
    EXPECT_TRUE(applied.Logger);
    // Enabled follows whether the applied base URL is non-empty, so the first two rows give a
    // disabled kit.
    EXPECT_EQ(kit->Enabled(), std::string(c.wantBaseURL) != "");
    EXPECT_EQ(kit->CurrentVersion(), "1.0.0");
    // The updater's fields are checked only when updaterForTesting returns one. Its API, binary
    // and diff URLs all share the applied base URL, and it starts with no forced check, a zero
    // check time and no requester of its own.
    if (Updater* updater = kit->updaterForTesting()) {
      EXPECT_EQ(updater->CurrentVersion, "1.0.0");
      EXPECT_EQ(updater->ApiURL, c.wantBaseURL);
      EXPECT_EQ(updater->BinURL, c.wantBaseURL);
      EXPECT_EQ(updater->DiffURL, c.wantBaseURL);
      EXPECT_EQ(updater->Dir, c.wantStateDir);
      EXPECT_EQ(updater->CmdName, c.wantCmdName);
      EXPECT_FALSE(updater->ForceCheck);
      EXPECT_EQ(updater->CheckTime, 0);
      EXPECT_FALSE(updater->Requester);
    }
  }
  // Without an executable path the name stays empty.
  setExecutablePathOverride(std::nullopt);
}

// Fixture whose config points at the test server and records every log line and hook call. One
// mutex guards both, because the periodic task may log or call hooks on its own thread while the
// test thread reads them.
class KitTest : public testing::UpdaterFixture {
 protected:
  Config config() {
    Config cfg;
    cfg.CurrentVersion = "1.0.0";
    cfg.BaseURL = baseURL();
    cfg.CmdName = "corvane";
    cfg.CheckInterval = 1h;
    // Log lines can arrive from the kit's background thread, hence the lock around each append.
    cfg.Logger = [this](std::string_view line) {
      std::lock_guard lock(logMu);
      log.emplace_back(line);
    };
    // Each hook records a tagged string so tests can compare the exact order of calls. A hook
    // given an empty version records "available " with nothing after it.
    cfg.OnUpdateAvailable = [this](const std::string& v) { record("available " + v); };
    cfg.OnUpdating = [this](const std::string& v) { record("updating " + v); };
    cfg.OnUpdated = [this](const std::string& v) { record("updated " + v); };
    cfg.OnUpdateFailed = [this](const Error& e) { record("failed " + e.message()); };
    return cfg;
  }
  void record(const std::string& event) {
    std::lock_guard lock(logMu);
    hooks.push_back(event);
  }
  // Returns a copy taken under the lock, so the test can inspect it while the kit keeps appending.
  std::vector<std::string> hookCalls() {
    std::lock_guard lock(logMu);
    return hooks;
  }
  std::vector<std::string> logLines() {
    std::lock_guard lock(logMu);
    return log;
  }
  // Routes only the release document for the given version. The binary and diff paths stay
  // unrouted and answer 404.
  void serveVersion(const std::string& version) {
    server.route("/stable/corvane/linux-amd64.json",
                 respond(200, "OK", releaseDocument(version, two)));
  }

  std::mutex logMu;
  std::vector<std::string> log;
  std::vector<std::string> hooks;
};

// A whitespace-only base URL disables the kit. Start and CheckForUpdates still succeed, the check
// yielding an empty version, while Update reports that nothing is configured. No request is made
// and no hook fires.
TEST_F(KitTest, DisabledKit) {
  Config cfg = config();
  cfg.BaseURL = "  ";
  auto kit = Kit::New(cfg);
  EXPECT_FALSE(kit->Enabled());
  ASSERT_TRUE(kit->Start().has_value());
  auto checked = kit->CheckForUpdates();
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(*checked, "");
  auto updated = kit->Update();
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().message(), "updater is not configured");
  kit->Stop();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(hookCalls().empty());
}

// A plain http URL to a host off this machine is refused when the kit is built. The applied base
// URL is emptied, and one log line explains why, already showing the URL with its added slash.
TEST_F(KitTest, PlainHttpBaseURLOffThisMachineIsRefused) {
  Config cfg = config();
  cfg.BaseURL = "http://updates.corvane.invalid/stable";
  auto kit = Kit::New(cfg);
  EXPECT_FALSE(kit->Enabled());
  EXPECT_EQ(kit->config().BaseURL, "");
  EXPECT_EQ(logLines(),
            std::vector<std::string>{
                "update: refusing update base URL http://updates.corvane.invalid/stable/: "
                "only https, or http to a loopback address; updates are off"});
  EXPECT_EQ(kit->Update().error().message(), "updater is not configured");
  // The test server's loopback address is fine.
  EXPECT_TRUE(Kit::New(config())->Enabled());
}

// Checks against 1.2, 1.2, 1.0.0, 1.0.0 and 1.3 fire the available hook three times, since repeats
// are silent. Serving the running 1.0.0 clears the available version, which is reported as an
// empty string.
TEST_F(KitTest, AvailableHookOncePerChangeIncludingTheChangeToNone) {
  auto kit = Kit::New(config());
  for (const char* version : {"1.2", "1.2", "1.0.0", "1.0.0", "1.3"}) {
    serveVersion(version);
    auto checked = kit->CheckForUpdates();
    ASSERT_TRUE(checked.has_value()) << checked.error().message();
  }
  EXPECT_EQ(hookCalls(),
            (std::vector<std::string>{"available 1.2", "available ", "available 1.3"}));
  EXPECT_EQ(kit->AvailableUpdateVersion(), "1.3");

  // A failed check changes nothing.
  server.route("/stable/corvane/linux-amd64.json", respond(500, "Internal Server Error", ""));
  // A 500 answer makes the check fail but leaves the stored version and the hook count as they
  // were.
  EXPECT_FALSE(kit->CheckForUpdates().has_value());
  EXPECT_EQ(kit->AvailableUpdateVersion(), "1.3");
  EXPECT_EQ(hookCalls().size(), 3u);
}

// Publishes 2.0.0 with its full binary and a diff from 1.0.0. After Update the executable holds
// the new bytes, and the hooks fire in the order available, updating, updated.
TEST_F(KitTest, UpdateInstallsAndCallsTheHooksInOrder) {
  testing::publish(server, "/stable/", "corvane", "2.0.0", two, "1.0.0",
                   testing::bsdiffBytes(one, two));
  auto kit = Kit::New(config());
  auto updated = kit->Update();
  ASSERT_TRUE(updated.has_value()) << updated.error().message();
  EXPECT_TRUE(testing::readFile(executable()) == two);
  EXPECT_EQ(hookCalls(),
            (std::vector<std::string>{"available 2.0.0", "updating 2.0.0", "updated 2.0.0"}));
  // The running version does not change: the installed one stays available.
  EXPECT_EQ(kit->CurrentVersion(), "1.0.0");
  EXPECT_EQ(kit->AvailableUpdateVersion(), "2.0.0");
}

// When the served version equals the running one, Update succeeds without calling any hook.
TEST_F(KitTest, UpdateWithNothingPublishedDoesNothing) {
  serveVersion("1.0.0");
  auto kit = Kit::New(config());
  ASSERT_TRUE(kit->Update().has_value());
  EXPECT_TRUE(hookCalls().empty());
}

// With nothing routed, the document answers 404, so Update fails in its check and only the failure
// hook fires. Once the document is served the check passes, but the binary download 404s after the
// updating hook, and the executable keeps its old bytes.
TEST_F(KitTest, UpdateFailures) {
  auto kit = Kit::New(config());
  // The check fails.
  auto failedCheck = kit->Update();
  ASSERT_FALSE(failedCheck.has_value());
  const std::string infoError =
      "bad http status from " + baseURL() + "corvane/linux-amd64.json: 404 Not Found";
  EXPECT_EQ(failedCheck.error().message(), infoError);
  // The installation fails: nothing but the document is served.
  serveVersion("2.0.0");
  auto failedInstall = kit->Update();
  ASSERT_FALSE(failedInstall.has_value());
  const std::string binError =
      "bad http status from " + baseURL() + "corvane/2.0.0/linux-amd64.gz: 404 Not Found";
  EXPECT_EQ(failedInstall.error().message(), binError);
  EXPECT_EQ(hookCalls(), (std::vector<std::string>{"failed " + infoError, "available 2.0.0",
                                                   "updating 2.0.0", "failed " + binError}));
  EXPECT_TRUE(testing::readFile(executable()) == one);
}

// Restart hands back exactly what the configured function returns, after calling it once.
TEST_F(KitTest, RestartCallsTheConfiguredFunction) {
  Config cfg = config();
  int calls = 0;
  cfg.Restart = [&]() -> Status {
    ++calls;
    return corvane::support::fail("cannot restart here");
  };
  auto kit = Kit::New(cfg);
  auto restarted = kit->Restart();
  ASSERT_FALSE(restarted.has_value());
  EXPECT_EQ(restarted.error().message(), "cannot restart here");
  EXPECT_EQ(calls, 1);
}

// Stop before any Start is harmless, even twice in a row, and sends no request.
TEST_F(KitTest, StopOnAKitNeverStartedDoesNothing) {
  auto kit = Kit::New(config());
  kit->Stop();
  kit->Stop();
  EXPECT_TRUE(server.requests().empty());
}

using KitConcurrencyTest = KitTest;

// With a 20ms interval, Start runs the first check on the caller's thread and then starts one
// periodic task; the second Start adds neither. Of eight or more requests, one is on the test
// thread and all the rest share one other thread. No two ever overlap, and the unchanged version
// fires the available hook only once.
TEST_F(KitConcurrencyTest, StartTwiceRunsOneFirstCheckAndOneTask) {
  serveVersion("2.0.0");
  Config cfg = config();
  cfg.CheckInterval = 20ms;
  auto kit = Kit::New(cfg);
  auto requester = std::make_shared<testing::RecordingRequester>();
  // The recording requester notes each call's thread and its start and finish times, and tracks
  // how many calls were in flight at once.
  kit->updaterForTesting()->Requester = requester;

  ASSERT_TRUE(kit->Start().has_value());
  // The first check has completed on this thread before Start returned.
  ASSERT_EQ(requester->calls().size(), 1u);
  EXPECT_EQ(requester->calls()[0].thread, std::this_thread::get_id());
  EXPECT_EQ(kit->AvailableUpdateVersion(), "2.0.0");
  ASSERT_TRUE(kit->Start().has_value());

  ASSERT_TRUE(testing::waitFor([&] { return requester->calls().size() >= 8; }));
  kit->Stop();
  const auto calls = requester->calls();
  std::set<std::thread::id> periodic;
  int onCaller = 0;
  for (const auto& call : calls) {
    if (call.thread == std::this_thread::get_id()) {
      ++onCaller;
    } else {
      periodic.insert(call.thread);
    }
  }
  EXPECT_EQ(onCaller, 1);
  EXPECT_EQ(periodic.size(), 1u);
  EXPECT_EQ(requester->maxInFlight(), 1);
  EXPECT_EQ(hookCalls(), std::vector<std::string>{"available 2.0.0"});
}

// With nothing served, the first check and every periodic check fail with 404. Each failure is
// logged with a prefix naming which check it was, and the task keeps going.
TEST_F(KitConcurrencyTest, FailedChecksAreLoggedAndTheTaskGoesOn) {
  Config cfg = config();
  cfg.CheckInterval = 20ms;
  auto kit = Kit::New(cfg);
  ASSERT_TRUE(kit->Start().has_value());
  ASSERT_TRUE(testing::waitFor([&] { return logLines().size() >= 3; }));
  kit->Stop();
  const auto lines = logLines();
  const std::string cause =
      "bad http status from " + baseURL() + "corvane/linux-amd64.json: 404 Not Found";
  EXPECT_EQ(lines[0], "update: initial check failed: " + cause);
  EXPECT_EQ(lines[1], "update: periodic check failed: " + cause);
  EXPECT_EQ(lines[2], "update: periodic check failed: " + cause);
}

TEST_F(KitConcurrencyTest, StopEndsTheTaskAtOnce) {
  serveVersion("1.0.0");
  auto kit = Kit::New(config());  // an interval of an hour
  ASSERT_TRUE(kit->Start().has_value());
  kit->Stop();
  // Destroying the Kit waits for its task, which must have woken at once.
  auto destroyed = std::async(std::launch::async, [&] { kit.reset(); });
  EXPECT_EQ(destroyed.wait_for(10s), std::future_status::ready);
}

TEST_F(KitConcurrencyTest, StopEndsATransferInProgress) {
  // The server would answer only after a minute: the program closing must not wait.
  HttpResponse never = respond(200, "OK", releaseDocument("2.0.0", two));
  never.delay = 60s;
  server.route("/stable/corvane/linux-amd64.json", never);
  auto kit = Kit::New(config());
  // Update runs on another thread because it blocks in the delayed download. Waiting for the
  // server to count the request makes sure Stop arrives mid-transfer.
  auto updating = std::async(std::launch::async, [&] { return kit->Update(); });
  ASSERT_TRUE(
      testing::waitFor([&] { return server.count("/stable/corvane/linux-amd64.json") == 1; }));
  kit->Stop();
  ASSERT_EQ(updating.wait_for(20s), std::future_status::ready);
  const Status updated = updating.get();
  ASSERT_FALSE(updated.has_value());
  // The aborted transfer comes back as Update's error and through the failure hook, and the
  // executable keeps its old bytes.
  const std::string aborted = "get " + baseURL() + "corvane/linux-amd64.json: transfer aborted";
  EXPECT_EQ(updated.error().message(), aborted);
  EXPECT_EQ(hookCalls(), std::vector<std::string>{"failed " + aborted});
  EXPECT_TRUE(testing::readFile(executable()) == one);
}

// Each Start makes its own first check, so two Start and Stop rounds give two requests. The
// hour-long interval keeps the task from adding more.
TEST_F(KitConcurrencyTest, StartAfterStopStartsAfreshWithANewFirstCheck) {
  serveVersion("1.0.0");
  auto kit = Kit::New(config());
  ASSERT_TRUE(kit->Start().has_value());
  kit->Stop();
  ASSERT_TRUE(kit->Start().has_value());
  kit->Stop();
  EXPECT_EQ(server.count("/stable/corvane/linux-amd64.json"), 2);
}

TEST_F(KitConcurrencyTest, MissedTicksAreNotMadeUpOneByOne) {
  // The first periodic check outlasts three and a half intervals; the checks after it
  // are instant. The one check that follows at once must be the only one: the next
  // keeps to the beat, about half an interval later. Made up one by one, the missed ticks
  // would run back to back. The margins are half an interval wide, so a slow machine
  // does not make a correct task look wrong.
  const auto interval = 1000ms;
  serveVersion("1.0.0");
  Config cfg = config();
  cfg.CheckInterval = interval;
  auto kit = Kit::New(cfg);
  auto requester = std::make_shared<testing::RecordingRequester>();
  kit->updaterForTesting()->Requester = requester;
  ASSERT_TRUE(kit->Start().has_value());  // first check, instant; the first tick is far off
  HttpResponse slow = respond(200, "OK", releaseDocument("1.0.0", two));
  slow.delay = 3500ms;
  server.route("/stable/corvane/linux-amd64.json", slow);
  // Waits until the slow periodic check has reached the server, then restores an instant answer
  // for the checks after it.
  ASSERT_TRUE(
      testing::waitFor([&] { return server.count("/stable/corvane/linux-amd64.json") >= 2; }));
  serveVersion("1.0.0");
  ASSERT_TRUE(testing::waitFor([&] {
    const auto calls = requester->calls();
    // The fourth call must have a start time recorded before the gaps between calls are measured.
    return calls.size() >= 4 && calls[3].started != std::chrono::steady_clock::time_point{};
  }));
  kit->Stop();
  const auto calls = requester->calls();
  // calls[1] is the slow periodic check, calls[2] the one that follows at once, and calls[3] the
  // next on the beat. With a 1000ms interval, the beat gap is about 500ms and must be at least a
  // sixth of the interval, about 167ms, which rules out back-to-back catch-up runs.
  const auto followedAfter = calls[2].started - calls[1].finished;
  const auto beatAfter = calls[3].started - calls[2].finished;
  EXPECT_LT(followedAfter, beatAfter);
  EXPECT_GE(beatAfter, interval / 6);
}

TEST_F(KitConcurrencyTest, UsesOfTheUpdaterNeverOverlap) {
  // Periodic checks and updates from two callers all rewrite the Updater's release
  // information; the controller lets only one of them use the Updater at a time.
  auto document = respond(200, "OK", releaseDocument("1.0.0", two));
  // A 30ms delay, three intervals long, keeps each use of the Updater busy long enough that any
  // overlap would push maxInFlight above one.
  document.delay = 30ms;
  server.route("/stable/corvane/linux-amd64.json", document);
  Config cfg = config();
  cfg.CheckInterval = 10ms;
  auto kit = Kit::New(cfg);
  auto requester = std::make_shared<testing::RecordingRequester>();
  kit->updaterForTesting()->Requester = requester;
  ASSERT_TRUE(kit->Start().has_value());
  std::vector<std::thread> callers;
  for (int i = 0; i < 2; ++i) {
    callers.emplace_back([&] {
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(kit->Update().has_value());
    });
  }
  for (auto& caller : callers) caller.join();
  kit->Stop();
  // One first check plus six Updates, each of which checks first, give at least seven requests.
  EXPECT_GE(requester->calls().size(), 7u);
  EXPECT_EQ(requester->maxInFlight(), 1);
}

}  // namespace
}  // namespace mendrel
