#include "audioengine/session_loader.h"

#include <new>
#include <utility>

#include "audioengine/wav_reader.h"
#include "support/system_error.h"

namespace corvane::audioengine {

using support::Error;
using support::Result;

std::optional<Error> sessionMismatch(const std::string& name, std::int64_t sampleRate,
                                     std::int64_t frames, std::int64_t expectedRate,
                                     std::int64_t expectedFrames) {
  if (sampleRate != expectedRate) {
    return Error(name + " has sample rate " + std::to_string(sampleRate) + ", expected " +
                 std::to_string(expectedRate));
  }
  if (frames != expectedFrames) {
    return Error(name + " has " + std::to_string(frames) + " frames, expected " +
                 std::to_string(expectedFrames));
  }
  return std::nullopt;
}

Result<SessionData> LoadSession(const std::vector<std::string>& paths) {
  if (paths.empty()) return support::fail("no stems selected");
  try {
    SessionData session;
    session.Tracks.reserve(paths.size());
    // One reader for the whole selection: its raw buffer grows to the largest file and is
    // reused, and each file is compared with the first before the next one is opened.
    StemReader reader;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      auto stem = reader.read(paths[i], static_cast<std::int64_t>(i));
      if (!stem) return support::fail(std::move(stem.error()));
      if (i == 0) {
        session.SampleRate = stem->SampleRate;
        session.Frames = stem->Frames;
      }
      if (auto mismatch = sessionMismatch(stem->Name, stem->SampleRate, stem->Frames,
                                          session.SampleRate, session.Frames)) {
        return support::fail(std::move(*mismatch));
      }
      session.Tracks.push_back(std::move(*stem));
    }
    return session;
  } catch (const std::bad_alloc&) {
    return support::failWrap("load stems", support::systemError(ENOMEM));
  }
}

}  // namespace corvane::audioengine
