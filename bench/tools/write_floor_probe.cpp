// The floor of any loader on this machine: allocates, for each stem given, an array of
// the doubles its decoded form takes (2 per frame, from the file's size as 24-bit
// stereo) and writes every value once, keeping all arrays, as a session does. Reads no
// file and decodes nothing. Two floors: one thread that takes the page faults as it
// writes, and the best split over two threads (each faults in half of every array,
// then one writes the values), which no loader can beat with two cores.
#include <sys/mman.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Faults in [begin, end) for writing, rounded inwards to whole pages.
void populate(double* begin, double* end) {
  const auto first = (reinterpret_cast<std::uintptr_t>(begin) + 4095) & ~std::uintptr_t{4095};
  const auto last = reinterpret_cast<std::uintptr_t>(end) & ~std::uintptr_t{4095};
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

double run(int argc, char** argv, bool twoThreads, double& total) {
  std::vector<std::unique_ptr<double[]>> arrays;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i < argc; ++i) {
    struct stat info {};
    if (::stat(argv[i], &info) != 0) return -1;
    const auto count = static_cast<std::size_t>(info.st_size / 3);
    auto values = std::make_unique_for_overwrite<double[]>(count);
    if (twoThreads) {
      double* v = values.get();
      std::thread helper(populate, v + count / 2, v + count);
      populate(v, v + count / 2);
      helper.join();
    }
    for (std::size_t j = 0; j < count; ++j) values[j] = static_cast<double>(j & 0xffff);
    total += values[count / 2];
    arrays.push_back(std::move(values));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  double total = 0;
  const double one = run(argc, argv, false, total);
  const double two = run(argc, argv, true, total);
  std::printf(
      "floor    load %.3f s  (allocate and write the decoded doubles once%s; "
      "faulting in on two threads first: %.3f s)\n",
      one, total < 0 ? "" : "", two);
  return 0;
}
