// Loads the stems given on the command line with LoadSession, as the program does, and
// prints the wall time of the load, the process's peak resident memory and the memory
// budget of a load: the decoded stems, plus the largest file, plus 5 %.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "audioengine/session_loader.h"

int main(int argc, char** argv) {
  const std::vector<std::string> paths(argv + 1, argv + argc);
  const auto start = std::chrono::steady_clock::now();
  auto session = corvane::audioengine::LoadSession(paths);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!session) {
    std::fprintf(stderr, "load: %s\n", session.error().message().c_str());
    return 1;
  }
  double decoded = 0, largest = 0;
  for (const auto& stem : session->Tracks) {
    decoded += static_cast<double>(stem.Samples->size() * sizeof(double));
    struct stat info {};
    if (::stat(stem.Path.c_str(), &info) == 0) largest = std::max(largest, double(info.st_size));
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const double peak = usage.ru_maxrss * 1024.0;
  const double budget = (decoded + largest) * 1.05;
  std::printf(
      "corvane  load %.3f s  peak %.1f MB  budget %.1f MB (decoded %.1f + largest file %.1f, +5 "
      "%%)  %s\n",
      elapsed.count(), peak / 1e6, budget / 1e6, decoded / 1e6, largest / 1e6,
      peak <= budget ? "within" : "OVER");
  return 0;
}
