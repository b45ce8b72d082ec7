// The floor of any loader on this machine: allocates, for each stem given, an array of
// the doubles its decoded form takes (2 per frame, from the file's size as 24-bit
// stereo) and writes every value once, keeping all arrays, as a session does.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::unique_ptr<double[]>> arrays;
  double total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i < argc; ++i) {
    struct stat info {};
    if (::stat(argv[i], &info) != 0) return 1;
    const auto count = static_cast<std::size_t>(info.st_size / 3);
    auto values = std::make_unique_for_overwrite<double[]>(count);
    for (std::size_t j = 0; j < count; ++j) values[j] = static_cast<double>(j & 0xffff);
    total += values[count / 2];
    arrays.push_back(std::move(values));
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("floor    load %.3f s  (allocate and write the decoded doubles once%s)\n",
              elapsed.count(), total < 0 ? "" : "");
  return 0;
}
