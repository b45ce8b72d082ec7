#include "audioengine/session/session_loader.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "audioengine/session/stem_reader.h"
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

namespace {

// Reads the samples of the opened stems, up to two at a time: each thread takes the next
// stem not yet taken. The results keep the stems' order.
std::vector<std::optional<Result<StemData>>> finishAll(std::vector<OpenedStem>& opened) {
  std::vector<std::optional<Result<StemData>>> stems(opened.size());
  std::atomic<std::size_t> next = 0;
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < opened.size(); i = next.fetch_add(1)) {
      try {
        stems[i] = StemReader::finish(std::move(opened[i]));
      } catch (const std::bad_alloc&) {
        stems[i] = support::failWrap("load stems", support::systemError(ENOMEM));
      }
    }
  };
  std::optional<std::jthread> helper;
  if (opened.size() > 1 && std::thread::hardware_concurrency() > 1) {
    try {
      helper.emplace(work);
    } catch (const std::system_error&) {
      // This thread reads them all instead.
    }
  }
  work();
  return stems;
}

}  // namespace

Result<SessionData> LoadSession(const std::vector<std::string>& paths) {
  if (paths.empty()) return support::fail("no stems selected");
  try {
    // Every file is opened and checked in path order first, so the first refusal in path
    // order is the one reported and the files after it are never opened; the samples are
    // then read on both cores.
    std::vector<OpenedStem> opened;
    opened.reserve(paths.size());
    StemReader reader;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      auto stem = reader.open(paths[i], static_cast<std::int64_t>(i));
      if (!stem) return support::fail(std::move(stem.error()));
      const WavLayout& first = i == 0 ? stem->layout : opened.front().layout;
      if (auto mismatch = sessionMismatch(stemName(paths[i]), stem->layout.sampleRate,
                                          stem->layout.frames, first.sampleRate, first.frames)) {
        return support::fail(std::move(*mismatch));
      }
      opened.push_back(std::move(*stem));
    }
    SessionData session;
    session.SampleRate = opened.front().layout.sampleRate;
    session.Frames = opened.front().layout.frames;
    session.Tracks.reserve(paths.size());
    for (auto& stem : finishAll(opened)) {
      if (!*stem) return support::fail(std::move(stem->error()));
      session.Tracks.push_back(std::move(**stem));
    }
    return session;
  } catch (const std::bad_alloc&) {
    return support::failWrap("load stems", support::systemError(ENOMEM));
  }
}

}  // namespace corvane::audioengine
