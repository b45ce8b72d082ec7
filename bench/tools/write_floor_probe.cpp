// The floor of any loader on this machine: allocates, for each stem given, an array of
// the doubles its decoded form takes (2 per frame, from the file's size as 24-bit
// stereo) and writes every value once, keeping all arrays, as a session does. Reads no
// file and decodes nothing. With --threads 2 each array's pages are faulted in by two
// threads (half each) before one thread writes the values: the best split of that work
// over two cores. Run it as its own process, like the loaders it is compared with, so
// that it gets fresh memory from the kernel as they do.
//   write_floor_probe [--threads 1|2] STEM.wav...
#include <sys/mman.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

}  // namespace

int main(int argc, char** argv) {
  int threads = 1;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--threads") == 0) {
    threads = std::atoi(argv[2]) == 2 ? 2 : 1;
    first = 3;
  }
  std::vector<std::unique_ptr<double[]>> arrays;
  double total = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = first; i < argc; ++i) {
    struct stat info {};
    if (::stat(argv[i], &info) != 0) {
      std::perror(argv[i]);
      return 1;
    }
    const auto count = static_cast<std::size_t>(info.st_size / 3);
    auto values = std::make_unique_for_overwrite<double[]>(count);
    if (threads == 2) {
      double* v = values.get();
      std::thread helper(populate, v + count / 2, v + count);
      populate(v, v + count / 2);
      helper.join();
    }
    for (std::size_t j = 0; j < count; ++j) values[j] = static_cast<double>(j & 0xffff);
    total += values[count / 2];
    arrays.push_back(std::move(values));
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  // `total` keeps the writes from being optimised away.
  std::printf("floor%d   load %.3f s  (allocate and write the decoded doubles once, %d thread%s)%s\n",
              threads, elapsed.count(), threads, threads == 2 ? "s" : "", total < 0 ? "!" : "");
  return 0;
}
