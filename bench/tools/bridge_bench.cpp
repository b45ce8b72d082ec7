// The bridge's round trip as the page sees it: the program's own mixer service with the
// given stems loaded, answering GetState from a page that times each call, beside an echo
// service answering the same JSON text over the same bridge (the floor: the channel alone,
// without the engine's state copy and its writing as JSON).
//   bridge_bench ROUNDS STEM.wav...
// Prints one line per method: calls, median and 99th percentile in milliseconds.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/mixer_service.h"
#include "audioengine/output/silent_output.h"
#include "audioengine/state_json.h"
#include "shell/application.h"

extern "C" void corvane_bridge_bench_register_resource(void);

namespace {

using corvane::shell::Json;
using corvane::support::Result;

// The load dialog, answered with the stems given on the command line.
class GivenFiles : public corvane::shell::Dialogs {
 public:
  explicit GivenFiles(std::vector<std::string> paths) : paths_(std::move(paths)) {}
  Result<std::vector<std::string>> openFiles(
      const corvane::shell::OpenFileDialogOptions&) override {
    return paths_;
  }
  Result<std::string> saveFile(const corvane::shell::SaveFileDialogOptions&) override {
    return std::string();
  }

 private:
  std::vector<std::string> paths_;
};

class EchoService : public corvane::shell::Service {
 public:
  EchoService(std::shared_ptr<corvane::app::MixerService> mixer, int rounds)
      : mixer_(std::move(mixer)), rounds_(rounds) {}
  std::string name() const override { return "bench.EchoService"; }
  corvane::support::Status startup(std::stop_token) override { return {}; }
  void shutdown() override {}
  std::vector<corvane::shell::Method> methods() override {
    using corvane::shell::ArgKind;
    return {
        {"Rounds", {}, [this](const Json&) -> Result<Json> { return Json(rounds_); }},
        // The payload is the mixer's own state JSON, taken once the stems are loaded.
        {"Prepare",
         {},
         [this](const Json&) -> Result<Json> {
           payload_ = corvane::audioengine::mixerStateJSONText(mixer_->GetState());
           return Json(payload_.size());
         }},
        {.name = "Echo",
         .body = [this](const Json&) -> Result<corvane::shell::JsonText> {
           return corvane::shell::JsonText{payload_};
         }},
        {"Report",
         {{"timings", ArgKind::Any}},
         [this](const Json& args) -> Result<Json> {
           for (const auto& [method, values] : args[0].items()) {
             std::vector<double> ms = values.get<std::vector<double>>();
             std::sort(ms.begin(), ms.end());
             const auto at = [&](double q) {
               return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
             };
             std::printf("%s calls=%zu median_ms=%.3f p99_ms=%.3f\n", method.c_str(), ms.size(),
                         at(0.5), at(0.99));
           }
           std::fflush(stdout);
           app->quit();
           return Json();
         }},
    };
  }

  // Set once the application exists; Report closes its window.
  corvane::shell::Application* app = nullptr;

 private:
  std::shared_ptr<corvane::app::MixerService> mixer_;
  int rounds_;
  std::string payload_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bridge_bench ROUNDS STEM.wav...\n");
    return 2;
  }
  corvane_bridge_bench_register_resource();
  auto mixer =
      std::make_shared<corvane::app::MixerService>(corvane::audioengine::silentOutputFactory());
  GivenFiles dialogs(std::vector<std::string>(argv + 2, argv + argc));
  mixer->setApp(&dialogs);
  auto echo = std::make_shared<EchoService>(mixer, std::atoi(argv[1]));
  auto app = corvane::shell::createApplication({.name = "corvane-bridge-bench",
                                                .description = "Bridge bench",
                                                .services = {mixer, echo},
                                                .assets = {"/app/corvane/bridge-bench"}});
  echo->app = app.get();
  const auto ran = app->run({.title = "Bridge bench",
                             .width = 800,
                             .height = 600,
                             .startPath = "/",
                             .background = {18, 22, 30, 255}});
  if (!ran) {
    std::fprintf(stderr, "bridge_bench: %s\n", ran.error().message().c_str());
    return 1;
  }
  return 0;
}
