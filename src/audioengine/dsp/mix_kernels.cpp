#include "audioengine/dsp/mix_kernels.h"

#include <array>

namespace corvane::audioengine {
namespace {

// A fixed table, not a vector: the first mix on the engine loop must not allocate.
struct KernelTable {
  std::array<MixKernel, 2> kernels;
  std::size_t count = 0;
};

KernelTable detectKernels() {
  KernelTable table;
  if (const MixKernel* fast = avx512MixKernel()) table.kernels[table.count++] = *fast;
  table.kernels[table.count++] = portableMixKernel();
  return table;
}

struct PairKernelTable {
  std::array<MixPairKernel, 2> kernels;
  std::size_t count = 0;
};

PairKernelTable detectPairKernels() {
  PairKernelTable table;
  if (const MixPairKernel* fast = avx512MixPairKernel()) table.kernels[table.count++] = *fast;
  if (const MixPairKernel* wide = avx2MixPairKernel()) table.kernels[table.count++] = *wide;
  return table;
}

}  // namespace

std::span<const MixKernel> availableMixKernels() {
  static const KernelTable table = detectKernels();
  return std::span(table.kernels).first(table.count);
}

std::span<const MixPairKernel> availableMixPairKernels() {
  static const PairKernelTable table = detectPairKernels();
  return std::span(table.kernels).first(table.count);
}

}  // namespace corvane::audioengine
