#include "cli/play_command.h"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <stop_token>

#include "audioengine/engine.h"
#include "audioengine/engine_mix.h"
#include "audioengine/output/alsa_output.h"
#include "audioengine/session/session_loader.h"
#include "cli/mix_command.h"
#include "cli/stop_signals.h"

namespace corvane::cli {

using support::Error;

namespace {

// How long a playing engine may publish the same position before the output is taken to
// have failed: a dead device stops consuming, and only the next play reports why.
constexpr auto kStallLimit = std::chrono::seconds(3);
std::string clockText(std::int64_t frames, std::int64_t rate) {
  const std::int64_t seconds = rate > 0 ? frames / rate : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

// The line rewritten on the terminal while playing.
class PositionLine {
 public:
  PositionLine(std::ostream& err, bool enabled) : err_(err), enabled_(enabled) {}
  ~PositionLine() { finish(); }

  void show(std::int64_t position, std::int64_t frames, std::int64_t rate) {
    if (!enabled_) return;
    err_ << "\rcorvane-mix: playing " << clockText(position, rate) << " of "
         << clockText(frames, rate) << " (frame " << position << " of " << frames << ")   "
         << std::flush;
    shown_ = true;
  }
  void finish() {
    if (shown_) err_ << "\n" << std::flush;
    shown_ = false;
  }

 private:
  std::ostream& err_;
  bool enabled_;
  bool shown_ = false;
};

}  // namespace

support::Result<std::int64_t> parseFromFrame(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::int64_t frame = 0;
  const char* end = text->data() + text->size();
  const auto [stop, ec] = std::from_chars(text->data(), end, frame);
  if (text->empty() || ec != std::errc() || stop != end || frame < 0) {
    return support::fail("--from needs a frame number of 0 or more, not " + *text);
  }
  return frame;
}

int runPlay(const PlayRequest& request, std::ostream& err, bool errIsTerminal) {
  auto failure = [&](const Error& error) {
    err << "corvane-mix: " << error.message() << "\n" << std::flush;
    return kExitError;
  };

  auto session = audioengine::LoadSession(request.stems);
  if (!session) return failure(session.error());
  if (session->Frames == 0) return failure(Error("the stems hold no frames: nothing to play"));
  if (request.fromFrame >= session->Frames) {
    err << "corvane-mix: --from " << request.fromFrame << " is past the end of the session ("
        << session->Frames << " frames)\n"
        << kUsage << std::flush;
    return kExitUsage;
  }

  // Before the engine exists: its threads, the output's and the sound server client's
  // all inherit the blocked signals, so only the wait below ever takes them.
  BlockedStopSignals signals;
  audioengine::Engine engine(std::stop_token{}, audioengine::alsaOutputFactory());
  if (auto status = engine.LoadSession(&*session); !status) return failure(status.error());
  if (auto status = request.mix ? audioengine::applyMix(engine, *request.mix)
                                : audioengine::applyTrackSettings(engine, request.settings);
      !status) {
    return failure(status.error());
  }
  if (auto status = engine.SetTempo(request.tempo); !status) return failure(status.error());
  if (auto status = engine.Seek(request.fromFrame); !status) return failure(status.error());
  if (auto status = engine.Play(); !status) return failure(status.error());

  PositionLine line(err, errIsTerminal);
  std::int64_t lastPosition = -1;
  auto lastMove = std::chrono::steady_clock::now();
  for (;;) {
    const int signal = signals.waitTick();
    if (signal != 0) {
      engine.Close();  // halts the output and releases it
      line.finish();
      return exitStatusOfSignal(signal);
    }
    const audioengine::MixerState state = engine.State();
    if (!state.Playing) break;  // the end of the session
    line.show(state.Position, state.Frames, state.SampleRate);
    const auto now = std::chrono::steady_clock::now();
    if (state.Position != lastPosition) {
      lastPosition = state.Position;
      lastMove = now;
    } else if (now - lastMove > kStallLimit) {
      // Pausing keeps the position; playing again reports a failed output, or resumes.
      (void)engine.Pause();
      if (auto status = engine.Play(); !status) {
        line.finish();
        engine.Close();
        return failure(status.error());
      }
      lastMove = now;
    }
  }
  line.finish();
  engine.Close();
  return kExitOK;
}

}  // namespace corvane::cli
