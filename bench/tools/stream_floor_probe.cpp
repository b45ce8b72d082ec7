// The floor of a streaming render on this machine: reads and decodes every stem given,
// block by block, through the program's own stem streams (the same reads and the same
// decoder as corvane-mix render), on two threads with half the stems each as the render
// splits them; no filter, no mix, no output file. A render cannot take less time. Prints
// the sum of the first value of every block (which keeps the decoding from being dropped)
// and, on standard error, the wall time from opening the stems to the end of the reading
// and the process's CPU time, measured inside the process as load_session_probe measures
// a load.
//   stream_floor_probe STEM.wav...
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "audioengine/mix_renderer.h"
#include "audioengine/session/stem_stream.h"

namespace {

using corvane::audioengine::kExportBlockFrames;
using corvane::audioengine::TrackSource;

// Reads sources [first, last) to their end; the sum keeps the decoding from being dropped.
bool readAll(std::vector<std::unique_ptr<TrackSource>>& sources, std::size_t first,
             std::size_t last, std::int64_t frames, double& sum) {
  for (std::int64_t start = 0; start < frames; start += kExportBlockFrames) {
    const std::int64_t count = std::min(kExportBlockFrames, frames - start);
    for (std::size_t k = first; k < last; ++k) {
      auto block = sources[k]->block(start, count);
      if (!block) {
        std::fprintf(stderr, "%s\n", block.error().message().c_str());
        return false;
      }
      sum += (*block)[0];
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> paths(argv + 1, argv + argc);
  const auto start = std::chrono::steady_clock::now();
  auto streams = corvane::audioengine::OpenStemStreams(paths);
  if (!streams) {
    std::fprintf(stderr, "%s\n", streams.error().message().c_str());
    return 1;
  }
  const std::size_t half = (streams->Sources.size() + 1) / 2;
  double sums[2] = {0, 0};
  bool ok[2] = {true, true};
  std::thread helper([&] { ok[0] = readAll(streams->Sources, 0, half, streams->Frames, sums[0]); });
  ok[1] = readAll(streams->Sources, half, streams->Sources.size(), streams->Frames, sums[1]);
  helper.join();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%g\n", sums[0] + sums[1]);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  std::fprintf(stderr, "floor    load %.3f s  cpu %.3f s  (read and decode block by block)\n",
               elapsed.count(), cpu);
  return ok[0] && ok[1] ? 0 : 1;
}
