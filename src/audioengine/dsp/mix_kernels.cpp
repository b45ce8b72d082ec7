/*
 * Lists the mix kernels and pair kernels this processor can run, the wider ones first, detected
 * once and handed out as spans over fixed tables.
 */
#include "audioengine/dsp/mix_kernels.h"

#include <array>

namespace corvane::audioengine {
namespace {

// A fixed table, not a vector: the first mix on the engine loop must not allocate.
template <typename Kernel>
struct KernelTable {
  // Two slots are enough, since each detect function adds at most two kernels.
  std::array<Kernel, 2> kernels;
  std::size_t count = 0;
};

KernelTable<MixKernel> detectKernels() {
  KernelTable<MixKernel> table;
  if (const MixKernel* fast = avx512MixKernel()) table.kernels[table.count++] = *fast;
  // The portable kernel is always added, so this list is never empty.
  table.kernels[table.count++] = portableMixKernel();
  return table;
}

KernelTable<MixPairKernel> detectPairKernels() {
  KernelTable<MixPairKernel> table;
  // There is no portable pair kernel, so without AVX-512 or AVX2 this list is empty.
  if (const MixPairKernel* fast = avx512MixPairKernel()) table.kernels[table.count++] = *fast;
  if (const MixPairKernel* wide = avx2MixPairKernel()) table.kernels[table.count++] = *wide;
  return table;
}

}  // namespace

std::span<const MixKernel> availableMixKernels() {
  // Detected on the first call only; every later call returns the same table.
  static const KernelTable<MixKernel> table = detectKernels();
  return std::span(table.kernels).first(table.count);
}

std::span<const MixPairKernel> availableMixPairKernels() {
  static const KernelTable<MixPairKernel> table = detectPairKernels();
  return std::span(table.kernels).first(table.count);
}

}  // namespace corvane::audioengine
