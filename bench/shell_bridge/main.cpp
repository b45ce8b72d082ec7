// Round trip of a mixer-state-sized answer through the shell's call bridge, beside a bare
// echo of the same text over the same WebKit message channel (a script message handler
// with reply, answered at once on the GTK thread): what the bridge adds is its worker
// thread, the argument check, the token and the JSON in and out.
//   shell_bridge_bench [calls]     run on a display (tests/shell/with_display.sh)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "shell/application.h"
#include "shell_bench_page.h"

namespace {

using corvane::shell::Json;

// Eight tracks with a 256-point overview each, as the mixer state carries them.
Json mixerState() {
  Json tracks = Json::array();
  for (int id = 0; id < 8; ++id) {
    Json waveform = Json::array();
    for (int i = 0; i < 256; ++i)
      waveform.push_back(((i * 37 + id * 11) % 1000) / 1000.0 + 0.000123);
    tracks.push_back({{"id", id},
                      {"name", "stem " + std::to_string(id) + ".wav"},
                      {"path", "/home/user/stems/stem " + std::to_string(id) + ".wav"},
                      {"muted", false},
                      {"gain", 1.0},
                      {"frames", 8640000},
                      {"waveform", std::move(waveform)}});
  }
  // The same object serves as the bridge's GetState answer and, serialised once in main, as the
  // echo's reply text, so both paths carry identical data.
  return {{"ready", true},     {"playing", true},    {"sampleRate", 48000},
          {"frames", 8640000}, {"position", 123456}, {"tracks", std::move(tracks)}};
}

// Sequential calls timed in the page in batches of ten: the page's clock ticks in whole
// milliseconds, too coarse for one call. Each figure is a batch's time per call.
std::string timingScript(const std::string& call, int calls) {
  // The script runs calls / 10 + 5 batches and keeps only batches from index 5 on, so it returns
  // calls / 10 figures: 1000 calls give 105 batches and 100 figures. A missing answer or one
  // without eight tracks throws, which fails the whole evaluation.
  return "const times = [];\n"
         "const batches = " +
         std::to_string(calls / 10 + 5) +
         ";\n"
         "for (let b = 0; b < batches; b++) {\n"
         "  const start = performance.now();\n"
         "  for (let i = 0; i < 10; i++) {\n"
         "    const state = await " +
         call +
         ";\n"
         "    if (!state || state.tracks.length !== 8) throw new Error('bad answer');\n"
         "  }\n"
         "  if (b >= 5) times.push((performance.now() - start) / 10);\n"
         "}\n"
         "return times;";
}

// Sorts its own copy, so the caller's order is untouched. The p99 index is clamped to the last
// element: with 100 figures it is 99, with 10 it is 9. Needs at least one figure, which main
// checks before calling.
void report(const char* name, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  const double p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
  std::printf("%-12s batches %zu  median %.3f ms  p99 %.3f ms per call\n", name, times.size(),
              median, p99);
}

// The driver thread polls evaluateScript until the application is running: "the application is not
// running" is retried every 20 ms, up to 3000 times. Any other error is printed and ends the
// attempts. In every case the driver then calls quit, which lets run return on this thread.
std::vector<double> shellTimes(int calls, const Json& state) {
  class StateService : public corvane::shell::Service {
   public:
    explicit StateService(Json state) : state_(std::move(state)) {}
    std::string name() const override { return "main.MixerService"; }
    corvane::support::Status startup(std::stop_token) override { return {}; }
    void shutdown() override {}
    std::vector<corvane::shell::Method> methods() override {
      // Ignores its arguments and returns a copy of the stored state on every call.
      return {{"GetState", {}, [this](const Json&) -> corvane::support::Result<Json> {
                 return state_;
               }}};
    }

   private:
    Json state_;
  };
  corvane::shell::ApplicationOptions options;
  options.name = "corvane-bench";
  options.services = {std::make_shared<StateService>(state)};
  options.assets.resourceRoot = "/bench/shell/page";
  auto app = corvane::shell::createApplication(std::move(options));
  std::vector<double> times;
  std::thread driver([&] {
    for (int attempt = 0; attempt < 3000; ++attempt) {
      auto result =
          app->evaluateScript(timingScript("corvane.call('main.MixerService.GetState', [])", calls),
                              std::chrono::minutes(5));
      if (result) {
        // times is written only by the driver thread; shellTimes reads it after the join.
        times = result->get<std::vector<double>>();
        break;
      }
      if (result.error().message() != "the application is not running") {
        std::fprintf(stderr, "shell run: %s\n", result.error().message().c_str());
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    app->quit();
  });
  corvane::shell::WindowOptions window;
  window.title = "bridge bench";
  // Blocks until the driver's quit; the join that follows makes the driver's write to times
  // visible here.
  const auto status = app->run(window);
  driver.join();
  if (!status) std::fprintf(stderr, "shell: %s\n", status.error().message().c_str());
  return times;
}

// Shared by pointer with the message handler, the load handler and the script's completion
// callback. It lives on echoTimes's stack, which is enough because those callbacks run inside
// g_main_loop_run.
struct Echo {
  std::string reply;
  std::string script;
  std::vector<double> times;
  GMainLoop* loop;
};

std::vector<double> echoTimes(int calls, const std::string& reply) {
  // The page parses the reply text, so each echo ends with an object, just as the bridge's call
  // does.
  Echo echo{reply,
            timingScript("window.webkit.messageHandlers.echo.postMessage('GetState')"
                         ".then((text) => JSON.parse(text))",
                         calls),
            {},
            g_main_loop_new(nullptr, FALSE)};
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Answers at once on the GTK thread with the stored text. Returning TRUE tells WebKit that a
  // reply is given.
  g_signal_connect(content, "script-message-with-reply-received::echo",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     auto* echo = static_cast<Echo*>(data);
                     JSCValue* answer =
                         jsc_value_new_string(jsc_value_get_context(value), echo->reply.c_str());
                     webkit_script_message_reply_return_value(reply, answer);
                     g_object_unref(answer);
                     return TRUE;
                   }),
                   &echo);
  // Registering with reply makes postMessage in the page return a promise that resolves to the
  // handler's answer.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
                     // load-changed fires for several stages; the script starts only once the page
                     // has finished loading.
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* echo = static_cast<Echo*>(data);
                     webkit_web_view_call_async_javascript_function(
                         view, echo->script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                         +[](GObject* source, GAsyncResult* result, gpointer data) {
                           auto* echo = static_cast<Echo*>(data);
                           GError* error = nullptr;
                           // The function's result is the array of per-call times, read back
                           // through its JSON text. On an error, times stays empty.
                           JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                               WEBKIT_WEB_VIEW(source), result, &error);
                           if (value != nullptr) {
                             char* json = jsc_value_to_json(value, 0);
                             echo->times = Json::parse(json).get<std::vector<double>>();
                             g_free(json);
                             g_object_unref(value);
                           } else {
                             std::fprintf(stderr, "echo: %s\n", error->message);
                             g_error_free(error);
                           }
                           // Quitting on success and on failure alike ensures g_main_loop_run
                           // below always returns.
                           g_main_loop_quit(echo->loop);
                         },
                         echo);
                   }),
                   &echo);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>echo</title>",
                            "about:blank");
  g_main_loop_run(echo.loop);
  gtk_widget_destroy(window);
  g_object_unref(content);
  g_main_loop_unref(echo.loop);
  return echo.times;
}

}  // namespace

int main(int argc, char** argv) {
  // Clamped to at least 10 so that at least one timed batch exists: a non-numeric argument makes
  // atoi return 0, which becomes 10.
  const int calls = argc > 1 ? std::max(10, std::atoi(argv[1])) : 1000;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display: run under tests/shell/with_display.sh\n");
    return 1;
  }
  shell_bench_page_register_resource();
  const Json state = mixerState();
  const std::string text = state.dump();
  std::printf("answer: %zu bytes of JSON (8 tracks x 256 waveform values)\n", text.size());
  // The echo first and last, so a machine that warms up or slows down shows.
  const std::vector<double> echoBefore = echoTimes(calls, text);
  const std::vector<double> shell = shellTimes(calls, state);
  const std::vector<double> echoAfter = echoTimes(calls, text);
  // An empty result means a run failed; report and the ratios index into the vectors, so they need
  // figures.
  if (echoBefore.empty() || shell.empty() || echoAfter.empty()) return 1;
  report("echo", echoBefore);
  report("shell", shell);
  report("echo again", echoAfter);
  // Both echo runs are pooled as one baseline: for 1000 calls that is 200 figures against the
  // shell's 100.
  std::vector<double> echo = echoBefore;
  echo.insert(echo.end(), echoAfter.begin(), echoAfter.end());
  std::sort(echo.begin(), echo.end());
  std::vector<double> sorted = shell;
  std::sort(sorted.begin(), sorted.end());
  // The p99 index here has no clamp: 100 shell figures give index 99 and 200 echo figures give
  // index 198.
  std::printf("shell / echo: median %.2fx  p99 %.2fx\n",
              sorted[sorted.size() / 2] / echo[echo.size() / 2],
              sorted[sorted.size() * 99 / 100] / echo[echo.size() * 99 / 100]);
  return 0;
}
