// Loads the stems given on the command line with LoadSession, as the program does, and
// prints the wall time of the load, the CPU time of the process so far (both threads), its
// peak resident memory and the memory
// budget of a load: 1.10 x the stems' sample bytes, held as their files store them, plus
// 16 MiB.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "audioengine/session/session_loader.h"

int main(int argc, char** argv) {
  const std::vector<std::string> paths(argv + 1, argv + argc);
  const auto start = std::chrono::steady_clock::now();
  auto session = corvane::audioengine::LoadSession(paths);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!session) {
    std::fprintf(stderr, "load: %s\n", session.error().message().c_str());
    return 1;
  }
  double held = 0;
  for (const auto& stem : session->Tracks)
    held += static_cast<double>(stem.Samples->bytes().size());
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  const double peak = usage.ru_maxrss * 1024.0;
  const double budget = held * 1.10 + 16.0 * 1024 * 1024;
  std::printf(
      "corvane  load %.3f s  cpu %.3f s  peak %.1f MB  budget %.1f MB (samples %.1f x 1.10 + 16 "
      "MiB)  %s\n",
      elapsed.count(), cpu, peak / 1e6, budget / 1e6, held / 1e6,
      peak <= budget ? "within" : "OVER");
  return 0;
}
