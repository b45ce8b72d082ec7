// The update service hosted by the shell: its name and methods as the page calls them,
// and its events reaching the shell's emitter, from whichever thread sends them, once the
// emitter is connected.
#include "app/update/update_shell_service.h"

#include <mutex>

#include "fixtures/recording_requester.h"
#include "fixtures/updater_fixture.h"

namespace corvane::app {
namespace {

// The shell's emitter, reduced to a record of what it was asked to send.
class RecordingEmitter final : public shell::EventEmitter {
 public:
  // The lock is needed because events may come from the update service's own thread while the test
  // thread reads them through events().
  void emit(std::string_view name, const shell::Json& payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(name), payload);
  }
  // events() returns a copy made under the lock, so polling its size in waitFor never races with
  // emit.
  std::vector<std::pair<std::string, shell::Json>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, shell::Json>> events_;
};

// status() builds the JSON that UpdateState answers with and that each "update-state" event
// carries; its error field is always empty.
shell::Json status(const char* value, const char* version, bool restart) {
  return shell::Json{
      {"status", value}, {"version", version}, {"error", ""}, {"restartRequired", restart}};
}

TEST(UpdateShellService, NameAndMethodsAsThePageCallsThem) {
  mendrel::Config cfg;
  cfg.CurrentVersion = "0.0.5";
  UpdateShellService service(mendrel::NewUpdateService(cfg));
  EXPECT_EQ(service.name(), "mendrel.UpdateService");
  std::map<std::string, shell::Method> methods;
  for (auto& method : service.methods()) {
    EXPECT_TRUE(method.params.empty()) << method.name;
    methods.emplace(method.name, method);
  }
  ASSERT_EQ(methods.size(), 5u);
  // A result as the page reads it.
  const auto answer = [&](const std::string& name) -> support::Result<shell::Json> {
    support::Result<std::string> text = methods.at(name).body(shell::Json::array());
    if (!text) return std::unexpected(std::move(text.error()));
    return shell::Json::parse(*text);
  };
  EXPECT_EQ(*answer("CurrentVersion"), "0.0.5");
  EXPECT_EQ(*answer("AvailableUpdateVersion"), "");
  EXPECT_EQ(*answer("UpdateState"), status("idle", "", false));
  // With no BaseURL set, Update answers with an error rather than checking a server.
  EXPECT_EQ(answer("Update").error().message(), "updater is not configured");
  ASSERT_TRUE(methods.contains("Restart"));
}

TEST(UpdateShellService, EventsBeforeTheEmitterExistsAreDropped) {
  mendrel::Config cfg;
  cfg.CurrentVersion = "0.0.5";
  UpdateShellService service(mendrel::NewUpdateService(cfg));
  // startup runs before connectEvents, so the first idle status has no emitter; connecting
  // afterwards does not replay it, which is why the record stays empty.
  ASSERT_TRUE(service.startup({}).has_value());  // sends the status to nobody
  RecordingEmitter emitter;
  service.connectEvents(emitter);
  EXPECT_TRUE(emitter.events().empty());
  service.shutdown();
}

class UpdateShellServiceConcurrency : public mendrel::testing::UpdaterFixture {};

TEST_F(UpdateShellServiceConcurrency, AutomaticUpdateReportsToTheShell) {
  // The server offers 0.0.6 with contents two, along with a binary patch from one to two for
  // clients at 0.0.5.
  mendrel::testing::publish(server, "/stable/", "corvane", "0.0.6", two, "0.0.5",
                            mendrel::testing::bsdiffBytes(one, two));
  mendrel::Config cfg;
  cfg.CurrentVersion = "0.0.5";
  cfg.BaseURL = baseURL();
  cfg.CmdName = "corvane";
  cfg.AutoUpdateOnAvailable = true;
  cfg.Logger = [](std::string_view) {};
  auto service = std::make_shared<UpdateShellService>(mendrel::NewUpdateService(cfg));
  RecordingEmitter emitter;
  // The emitter is connected before startup, so the idle status from startup is the first event
  // recorded.
  service->connectEvents(emitter);
  ASSERT_TRUE(service->startup({}).has_value());
  // Seven is the length of the expected sequence below, so the wait ends once the update has
  // reached "updated".
  ASSERT_TRUE(mendrel::testing::waitFor([&] { return emitter.events().size() >= 7; }));
  service->shutdown();
  EXPECT_EQ(emitter.events(), (std::vector<std::pair<std::string, shell::Json>>{
                                  {"update-state", status("idle", "", false)},
                                  {"update", "0.0.6"},
                                  {"update-state", status("available", "0.0.6", false)},
                                  {"update-updating", "0.0.6"},
                                  {"update-state", status("updating", "0.0.6", false)},
                                  {"update-updated", "0.0.6"},
                                  {"update-state", status("updated", "0.0.6", true)},
                              }));
  // The executable now holds the patched contents, so the update was really installed and not only
  // reported.
  EXPECT_TRUE(mendrel::testing::readFile(executable()) == two);
}

}  // namespace
}  // namespace corvane::app
