// The update service: its status record and JSON, the events of each hook, its start-up
// and shutdown, the page's methods, and (in the Concurrency suite) automatic updates.
#include "mendrel/update_service.h"

#include <future>

#include "fixtures/log_capture.h"
#include "fixtures/recording_requester.h"
#include "fixtures/recording_sink.h"
#include "fixtures/updater_fixture.h"
#include "support/log.h"

namespace mendrel {
namespace {

using namespace std::chrono_literals;
using corvane::support::Error;
using testing::HttpResponse;
using testing::RecordingSink;
using testing::releaseDocument;
using testing::respond;
using Event = RecordingSink::Event;

// Builds the payload of an "update-state" event with the same toJson the service uses, so the
// expected event lists below compare JSON values rather than hand-written text.
Json state(const char* status, const char* version, const std::string& error,
           bool restartRequired) {
  return toJson(UpdateStatus{status, version, error, restartRequired});
}

using testing::LogCapture;

// The keys keep the order status, version, error, restartRequired. A default UpdateStatus is
// "idle" with empty strings and false, which is the value other tests compare against
// UpdateStatus{}.
TEST(UpdateStatusJson, FourKeysInOrder) {
  EXPECT_EQ(toJson(UpdateStatus{}).dump(),
            R"({"status":"idle","version":"","error":"","restartRequired":false})");
  EXPECT_EQ(toJson(UpdateStatus{"updated", "2.0", "", true}).dump(),
            R"({"status":"updated","version":"2.0","error":"","restartRequired":true})");
}

// A default-constructed service has no configuration. ServiceStartup still sends one idle
// "update-state" event before it fails. Update and Restart fail with the same message, both
// version getters return empty strings, and shutdown still succeeds.
TEST(UpdateServiceUnconfigured, EveryCallSaysSo) {
  UpdateService service;
  auto sink = std::make_shared<RecordingSink>();
  service.setEventSink(sink);
  auto started = service.ServiceStartup({}, {});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message(), "mendrel is not configured");
  EXPECT_EQ(sink->events(), (std::vector<Event>{{"update-state", state("idle", "", "", false)}}));
  EXPECT_EQ(service.Update().error().message(), "mendrel is not configured");
  EXPECT_EQ(service.Restart().error().message(), "mendrel is not configured");
  EXPECT_EQ(service.CurrentVersion(), "");
  EXPECT_EQ(service.AvailableUpdateVersion(), "");
  EXPECT_TRUE(service.ServiceShutdown().has_value());
}

// A version but no base URL: startup writes one log line, sends the idle event and succeeds. The
// status stays default, while CurrentVersion still reports the configured version.
TEST(UpdateServiceDisabled, StartupLogsAndSucceeds) {
  LogCapture log;
  Config cfg;
  cfg.CurrentVersion = "1.0.0";
  auto service = NewUpdateService(cfg);
  auto sink = std::make_shared<RecordingSink>();
  service->setEventSink(sink);
  ASSERT_TRUE(service->ServiceStartup({}, {}).has_value());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"mendrel: updater disabled (set update base URL to enable)"});
  EXPECT_EQ(sink->events(), (std::vector<Event>{{"update-state", state("idle", "", "", false)}}));
  EXPECT_EQ(service->UpdateState(), UpdateStatus{});
  EXPECT_EQ(service->CurrentVersion(), "1.0.0");
  EXPECT_TRUE(service->ServiceShutdown().has_value());
}

// Every service built here sends its events to `sink`, and its four hooks append "kind version"
// strings to `hookCalls` under `mu`. The lock is needed because automatic updates call the hooks
// from another thread.
class UpdateServiceTest : public testing::UpdaterFixture {
 protected:
  // The Logger discards the updater's own lines. The service's "mendrel:" lines still reach
  // LogCapture, which FailedAutomaticUpdateIsLogged relies on.
  Config config() {
    Config cfg;
    cfg.CurrentVersion = "1.0.0";
    cfg.BaseURL = baseURL();
    cfg.CmdName = "corvane";
    cfg.CheckInterval = 1h;
    cfg.Logger = [](std::string_view) {};
    cfg.OnUpdateAvailable = [this](const std::string& v) { note("available " + v); };
    cfg.OnUpdating = [this](const std::string& v) { note("updating " + v); };
    cfg.OnUpdated = [this](const std::string& v) { note("updated " + v); };
    cfg.OnUpdateFailed = [this](const Error& e) { note("failed " + e.message()); };
    return cfg;
  }
  // The sink is attached before ServiceStartup, so the first idle "update-state" event is recorded
  // too.
  std::unique_ptr<UpdateService> makeService(Config cfg) {
    auto service = NewUpdateService(std::move(cfg));
    service->setEventSink(sink);
    return service;
  }
  void note(const std::string& call) {
    std::lock_guard lock(mu);
    hookCalls.push_back(call);
  }
  // Serves only the release document for `version` describing `two`, with no patch and no full
  // download behind it. An Update after this fails with a 404 unless publish added those files.
  void serveVersion(const std::string& version) {
    server.route(infoPath, respond(200, "OK", releaseDocument(version, two)));
  }

  const std::string infoPath = "/stable/corvane/linux-amd64.json";
  // StartupReportsTheFirstCheck replaces the sink for each case, so each case's event list starts
  // at its own idle event.
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::mutex mu;
  std::vector<std::string> hookCalls;
};

// The first check runs at start-up and reports what it found: the "update" event and the
// hook carry the published version as the release document writes it, the status carries
// it trimmed.
TEST_F(UpdateServiceTest, StartupReportsTheFirstCheck) {
  struct Case {
    const char* served;  // as written in the release document
    const char* announced;
  };
  // In the second case the JSON escape \t decodes to a real tab. The event and hook get "
  // 2.0.0\t" untouched, while the status version is "2.0.0".
  const Case cases[] = {{"2.0.0", "2.0.0"}, {"  2.0.0\\t", "  2.0.0\t"}};  // a tab, escaped
  for (const Case& c : cases) {
    SCOPED_TRACE(c.served);
    // Fresh recorders for each case; the service is also rebuilt, so it starts from the default
    // status again.
    sink = std::make_shared<RecordingSink>();
    hookCalls.clear();
    serveVersion(c.served);
    auto service = makeService(config());
    EXPECT_EQ(service->UpdateState(), UpdateStatus{});
    ASSERT_TRUE(service->ServiceStartup({}, {}).has_value());
    // Startup's order is fixed: idle first, then the check's "update" event, then the "available"
    // state.
    EXPECT_EQ(sink->events(), (std::vector<Event>{
                                  {"update-state", state("idle", "", "", false)},
                                  {"update", c.announced},
                                  {"update-state", state("available", "2.0.0", "", false)},
                              }));
    EXPECT_EQ(hookCalls, std::vector<std::string>{std::string("available ") + c.announced});
    EXPECT_EQ(service->AvailableUpdateVersion(), c.announced);
    ASSERT_TRUE(service->ServiceShutdown().has_value());
  }
}

TEST_F(UpdateServiceTest, ManualUpdateWithoutAutomaticUpdates) {
  // Publishes the document, the full download of `two` and a bsdiff patch from 1.0.0. config()
  // leaves automatic updates off, so startup only reports what it found.
  testing::publish(server, "/stable/", "corvane", "2.0.0", two, "1.0.0",
                   testing::bsdiffBytes(one, two));
  auto service = makeService(config());
  ASSERT_TRUE(service->ServiceStartup({}, {}).has_value());
  EXPECT_EQ(service->UpdateState().Status, "available");
  EXPECT_TRUE(testing::readFile(executable()) == one);  // nothing installed on its own

  // Update sends "update-updating", the updating state, then "update-updated". The final state
  // sets restartRequired because the file on disk is now newer than the running program.
  ASSERT_TRUE(service->Update().has_value());
  EXPECT_TRUE(testing::readFile(executable()) == two);
  EXPECT_EQ(sink->events(), (std::vector<Event>{
                                {"update-state", state("idle", "", "", false)},
                                {"update", "2.0.0"},
                                {"update-state", state("available", "2.0.0", "", false)},
                                {"update-updating", "2.0.0"},
                                {"update-state", state("updating", "2.0.0", "", false)},
                                {"update-updated", "2.0.0"},
                                {"update-state", state("updated", "2.0.0", "", true)},
                            }));
  EXPECT_EQ(hookCalls,
            (std::vector<std::string>{"available 2.0.0", "updating 2.0.0", "updated 2.0.0"}));
  service->ServiceShutdown();
}

TEST_F(UpdateServiceTest, FailureKeepsTheVersion) {
  serveVersion("1.1.0");  // no download behind it
  auto service = makeService(config());
  ASSERT_TRUE(service->ServiceStartup({}, {}).has_value());
  auto updated = service->Update();
  ASSERT_FALSE(updated.has_value());
  // The patch is missing as well, so the updater falls back to the full download, and that
  // download's 404 is the error reported.
  const std::string error =
      "bad http status from " + baseURL() + "corvane/1.1.0/linux-amd64.gz: 404 Not Found";
  EXPECT_EQ(updated.error().message(), error);
  // The failed status keeps the version it tried to install, and restartRequired stays false
  // because nothing was installed.
  EXPECT_EQ(service->UpdateState(), (UpdateStatus{"failed", "1.1.0", error, false}));
  const auto events = sink->events();
  // Seven events: idle, update, available (from startup), then updating and its state at indices 3
  // and 4, then failed and its state at indices 5 and 6.
  ASSERT_EQ(events.size(), 7u);
  EXPECT_EQ(events[5], (Event{"update-failed", error}));
  EXPECT_EQ(events[6], (Event{"update-state", state("failed", "1.1.0", error, false)}));
  EXPECT_EQ(hookCalls.back(), "failed " + error);
  service->ServiceShutdown();
}

TEST_F(UpdateServiceTest, UpdateWithNothingPublished) {
  serveVersion("1.0.0");
  auto service = makeService(config());
  // Without startup, Update runs its own check. An equal version produces no event at all, not
  // even the idle one.
  ASSERT_TRUE(service->Update().has_value());
  EXPECT_TRUE(sink->events().empty());

  // Once a version was reported, the update's own check reports that it is gone.
  serveVersion("2.0.0");
  EXPECT_FALSE(service->Update().has_value());  // nothing to download
  const std::size_t before = sink->size();
  // Going back to 1.0.0 adds exactly two events after `before`: an "update" with an empty version,
  // and a state that reads "available" but with an empty version.
  serveVersion("1.0.0");
  ASSERT_TRUE(service->Update().has_value());
  const auto events = sink->events();
  ASSERT_EQ(events.size(), before + 2);
  EXPECT_EQ(events[before], (Event{"update", ""}));
  EXPECT_EQ(events[before + 1], (Event{"update-state", state("available", "", "", false)}));
}

TEST_F(UpdateServiceTest, InstalledUpdateKeepsAskingForItsRestart) {
  // Once an update is installed, the running program is older than its file whatever is
  // published next: a newer release, or a failure to install it, keeps the restart offered.
  testing::publish(server, "/stable/", "corvane", "2.0.0", two, "1.0.0",
                   testing::bsdiffBytes(one, two));
  auto service = makeService(config());
  ASSERT_TRUE(service->Update().has_value());
  // The first install leaves restartRequired set.
  EXPECT_EQ(service->UpdateState(), (UpdateStatus{"updated", "2.0.0", "", true}));
  server.route(infoPath, respond(200, "OK", releaseDocument("3.0.0", "a third executable")));
  // The controller's check runs directly, bypassing Update. The status moves to 3.0.0, but
  // restartRequired stays true.
  ASSERT_TRUE(service->kitForTesting()->CheckForUpdates().has_value());
  EXPECT_EQ(service->UpdateState(), (UpdateStatus{"available", "3.0.0", "", true}));
  // The third release has no download served, so this Update fails.
  auto failed = service->Update();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(service->UpdateState(),
            (UpdateStatus{"failed", "3.0.0", failed.error().message(), true}));
  EXPECT_TRUE(testing::readFile(executable()) == two);  // still the installed one
}

TEST_F(UpdateServiceTest, RestartFailureLeavesTheStatus) {
  Config cfg = config();
  // A Restart function in the config replaces the default one.
  cfg.Restart = [] { return corvane::support::Status(corvane::support::fail("no way back")); };
  auto service = makeService(cfg);
  // Its failure comes back unchanged, with no event and no change to the status.
  auto restarted = service->Restart();
  ASSERT_FALSE(restarted.has_value());
  EXPECT_EQ(restarted.error().message(), "no way back");
  EXPECT_EQ(service->UpdateState(), UpdateStatus{});
  EXPECT_TRUE(sink->events().empty());
}

// CallMethod dispatches by name and takes its arguments as a JSON array. Results come back as
// JSON; errors come back as they are.
TEST_F(UpdateServiceTest, MethodsByName) {
  serveVersion("2.0.0");
  auto service = makeService(config());
  ASSERT_TRUE(service->ServiceStartup({}, {}).has_value());
  EXPECT_EQ(service->ServiceName(), "mendrel.UpdateService");
  EXPECT_EQ(service->MethodNames(),
            (std::vector<std::string>{"CurrentVersion", "AvailableUpdateVersion", "UpdateState",
                                      "Update", "Restart"}));
  // CurrentVersion comes from the config, and AvailableUpdateVersion comes from startup's check.
  EXPECT_EQ(*service->CallMethod("CurrentVersion", Json::array()), Json("1.0.0"));
  EXPECT_EQ(*service->CallMethod("AvailableUpdateVersion", Json::array()), Json("2.0.0"));
  EXPECT_EQ(service->CallMethod("UpdateState", Json::array())->dump(),
            R"({"status":"available","version":"2.0.0","error":"","restartRequired":false})");
  // Only the document was served, so the call reaches the failing full download.
  auto update = service->CallMethod("Update", Json::array());
  ASSERT_FALSE(update.has_value());
  EXPECT_EQ(update.error().message(),
            "bad http status from " + baseURL() + "corvane/2.0.0/linux-amd64.gz: 404 Not Found");
  EXPECT_EQ(service->CallMethod("Explode", Json::array()).error().message(),
            "unknown method Explode");
  // A method that takes no arguments refuses any non-empty array.
  EXPECT_EQ(service->CallMethod("UpdateState", Json::array({1})).error().message(),
            "UpdateState takes no arguments");
  service->ServiceShutdown();
}

using UpdateServiceConcurrencyTest = UpdateServiceTest;

TEST_F(UpdateServiceConcurrencyTest, AutomaticUpdateSendsItsEventsInOrder) {
  testing::publish(server, "/stable/", "corvane", "2.0.0", two, "1.0.0",
                   testing::bsdiffBytes(one, two));
  Config cfg = config();
  // With automatic updates on, the "available" report from startup's check starts an update
  // without a caller. The test waits for its events.
  cfg.AutoUpdateOnAvailable = true;
  auto service = makeService(cfg);
  ASSERT_TRUE(service->ServiceStartup({}, {}).has_value());
  // Seven events is the full sequence: the three from startup plus the four of a successful
  // update, in the same order as a manual Update.
  ASSERT_TRUE(testing::waitFor([&] { return sink->size() >= 7; }));
  EXPECT_EQ(sink->events(), (std::vector<Event>{
                                {"update-state", state("idle", "", "", false)},
                                {"update", "2.0.0"},
                                {"update-state", state("available", "2.0.0", "", false)},
                                {"update-updating", "2.0.0"},
                                {"update-state", state("updating", "2.0.0", "", false)},
                                {"update-updated", "2.0.0"},
                                {"update-state", state("updated", "2.0.0", "", true)},
                            }));
  EXPECT_TRUE(testing::readFile(executable()) == two);
  service->ServiceShutdown();
}

// A failed automatic update has no caller to return its error to. The error reaches the log,
// prefixed with the version, and the status.
TEST_F(UpdateServiceConcurrencyTest, FailedAutomaticUpdateIsLogged) {
  LogCapture log;
  serveVersion("2.0.0");  // no download behind it
  Config cfg = config();
  cfg.AutoUpdateOnAvailable = true;
  auto service = makeService(cfg);
  ASSERT_TRUE(service->ServiceStartup({}, {}).has_value());
  ASSERT_TRUE(testing::waitFor([&] { return !log.lines().empty(); }));
  const std::string error =
      "bad http status from " + baseURL() + "corvane/2.0.0/linux-amd64.gz: 404 Not Found";
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"mendrel: automatic update to 2.0.0 failed: " + error});
  EXPECT_EQ(service->UpdateState(), (UpdateStatus{"failed", "2.0.0", error, false}));
  service->ServiceShutdown();
}

TEST_F(UpdateServiceConcurrencyTest, AutomaticUpdatesNeverRunTwoAtOnce) {
  // The first automatic update is held inside its "updating" hook, where it holds no lock
  // of the controller's. A second version is reported meanwhile and starts a second
  // automatic update, which must wait for the first; without the service's own lock it
  // would check and install at once, and the window below would see it.
  testing::publish(server, "/stable/", "corvane", "2.0.0", two, "1.0.0",
                   testing::bsdiffBytes(one, two));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> held{false};
  Config cfg = config();
  cfg.AutoUpdateOnAvailable = true;
  cfg.OnUpdating = [&](const std::string& v) {
    note("updating " + v);
    if (v == "2.0.0") {
      held = true;
      released.wait();
    }
  };
  // Records every fetch the updater makes. It is swapped in before startup, so the count below
  // covers every document fetched.
  auto requester = std::make_shared<testing::RecordingRequester>();
  auto service = makeService(cfg);
  service->kitForTesting()->updaterForTesting()->Requester = requester;
  ASSERT_TRUE(service->ServiceStartup({}, {}).has_value());
  // The first update now sits in its hook, before it fetches its patch.
  ASSERT_TRUE(testing::waitFor([&] { return held.load(); }));

  const std::string three = one + "and a third version";
  // The third version gets only a full download, with no patch.
  testing::publish(server, "/stable/", "corvane", "3.0.0", three);
  // Reports 3.0.0, which starts the second automatic update; that update must then wait behind the
  // first.
  ASSERT_TRUE(service->kitForTesting()->CheckForUpdates().has_value());
  EXPECT_EQ(service->UpdateState().Status, "available");
  // No amount of waiting may let the second update start; this only gives a missing
  // lock its chance to show.
  std::this_thread::sleep_for(500ms);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(hookCalls,
              (std::vector<std::string>{"available 2.0.0", "updating 2.0.0", "available 3.0.0"}));
  }
  // Three fetches: startup's check, the first update's own check, and this check. A fourth would
  // mean the second update had started its check.
  EXPECT_EQ(requester->calls().size(), 3u);  // the three checks' documents, nothing more

  // Letting the first update go lets it finish; only then may the second run its hooks.
  release.set_value();
  ASSERT_TRUE(testing::waitFor([&] {
    std::lock_guard lock(mu);
    // Waits for all six hook calls, or stops early at a failure so the comparison below shows what
    // went wrong.
    return hookCalls.size() >= 6 || hookCalls.back().starts_with("failed");
  }));
  service->ServiceShutdown();
  service.reset();  // waits for every automatic update
  EXPECT_EQ(hookCalls,
            (std::vector<std::string>{"available 2.0.0", "updating 2.0.0", "available 3.0.0",
                                      "updated 2.0.0", "updating 3.0.0", "updated 3.0.0"}));
  // The second update finished last, so the file holds version three.
  EXPECT_TRUE(testing::readFile(executable()) == three);
}

// The document is held back for 60 seconds, so startup's first check blocks. Stopping the token
// passed to ServiceStartup must end that check on the startup thread.
TEST_F(UpdateServiceConcurrencyTest, ClosingEndsTheFirstCheckOnTheStartupThread) {
  HttpResponse never = respond(200, "OK", releaseDocument("2.0.0", two));
  never.delay = 60s;
  server.route(infoPath, never);
  std::stop_source application;
  auto service = makeService(config());
  auto starting = std::async(std::launch::async,
                             [&] { return service->ServiceStartup(application.get_token(), {}); });
  // Stop is requested only once the request has reached the server.
  ASSERT_TRUE(testing::waitFor([&] { return server.count(infoPath) == 1; }));
  application.request_stop();
  ASSERT_EQ(starting.wait_for(20s), std::future_status::ready);
  // An ended check still counts as a successful startup. The status stays default because no
  // result arrived.
  EXPECT_TRUE(starting.get().has_value());
  EXPECT_EQ(service->UpdateState(), UpdateStatus{});
  service->ServiceShutdown();
}

}  // namespace
}  // namespace mendrel
