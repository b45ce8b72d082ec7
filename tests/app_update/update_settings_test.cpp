// The update build settings: trimming and the fall-back of each, and the configuration
// the update library gets from them.
#include "app/update/update_settings.h"

#include <gtest/gtest.h>

#include "mendrel/update_service.h"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;

TEST(UpdateSettings, IntervalTexts) {
  const struct {
    const char* text;
    std::chrono::seconds want;
  } cases[] = {
      {"60", 60s},   {"  120\t", 120s}, {"0", 300s},   {"-5", 300s},
      {"abc", 300s}, {"", 300s},        {"   ", 300s}, {"1", 1s},
      {"+45", 45s},  {"12s", 300s},     {"1.5", 300s}, {"99999999999999999999", 300s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(effectiveUpdateSettings("", "", "", c.text).checkInterval, c.want) << c.text;
  }
}

TEST(UpdateSettings, TextsAreTrimmedAndEmptyOnesTakeTheirDefaults) {
  const UpdateSettings empty = effectiveUpdateSettings("", " \t", "\n", "");
  EXPECT_EQ(empty.baseURL, "https://updates.corvane.invalid/stable/");
  EXPECT_EQ(empty.appName, "corvane");
  EXPECT_EQ(empty.stateDir, ".mendrel-selfupdate/");
  EXPECT_EQ(empty.checkInterval, 300s);

  const UpdateSettings given =
      effectiveUpdateSettings("  https://u.example/beta/ ", " mixer ", " state ", "30");
  EXPECT_EQ(given.baseURL, "https://u.example/beta/");
  EXPECT_EQ(given.appName, "mixer");
  EXPECT_EQ(given.stateDir, "state");
  EXPECT_EQ(given.checkInterval, 30s);
}

TEST(UpdateSettings, EmptyBaseURLKeepsUpdatesEnabled) {
  auto kit =
      mendrel::Kit::New(updateConfig("0.0.5", effectiveUpdateSettings("  ", "", "", ""), false));
  EXPECT_TRUE(kit->Enabled());
  EXPECT_EQ(kit->config().BaseURL, "https://updates.corvane.invalid/stable/");
}

TEST(UpdateSettings, ConfigurationOfTheLibrary) {
  const UpdateSettings settings =
      effectiveUpdateSettings("https://u.example/stable", "corvane", "st", "60");
  const mendrel::Config cfg = updateConfig(" 0.0.5 ", settings, true);
  EXPECT_EQ(cfg.CurrentVersion, " 0.0.5 ");  // the version is used as it is
  EXPECT_EQ(cfg.BaseURL, "https://u.example/stable");
  EXPECT_EQ(cfg.CmdName, "corvane");
  EXPECT_EQ(cfg.StateDir, "st");
  EXPECT_EQ(cfg.CheckInterval, 60s);
  EXPECT_TRUE(cfg.Restart);
  EXPECT_FALSE(cfg.Logger);
  EXPECT_FALSE(cfg.OnUpdateAvailable || cfg.OnUpdating || cfg.OnUpdated || cfg.OnUpdateFailed);
  EXPECT_TRUE(cfg.AutoUpdateOnAvailable);
  EXPECT_FALSE(updateConfig("0.0.5", settings, false).AutoUpdateOnAvailable);
}

// A build with updates off, as a package for a package manager is made: whatever the
// server setting and the writable folder say, the library never checks or installs, and
// the page sees the version with status "idle" (its footer then shows the version only).
TEST(UpdateSettings, UpdatesOffLeavesTheLibraryDisabled) {
  UpdateSettings settings =
      effectiveUpdateSettings("https://u.example/stable/", "corvane", "st", "60");
  EXPECT_TRUE(settings.updates);  // on unless the build says otherwise
  settings.updates = false;
  const mendrel::Config cfg = updateConfig("0.0.5", settings, true);
  EXPECT_EQ(cfg.BaseURL, "");
  EXPECT_FALSE(cfg.AutoUpdateOnAvailable);
  EXPECT_FALSE(mendrel::Kit::New(cfg)->Enabled());

  auto service = mendrel::NewUpdateService(cfg);
  std::stop_source stop;
  ASSERT_TRUE(service->ServiceStartup(stop.get_token(), mendrel::ServiceOptions{}));
  EXPECT_EQ(service->CurrentVersion(), "0.0.5");
  EXPECT_EQ(service->AvailableUpdateVersion(), "");
  const mendrel::UpdateStatus status = service->UpdateState();
  EXPECT_EQ(status.Status, "idle");
  EXPECT_EQ(status.Version, "");
  EXPECT_FALSE(status.RestartRequired);
  EXPECT_TRUE(service->ServiceShutdown());
}

}  // namespace
}  // namespace corvane::app
