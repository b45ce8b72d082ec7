// Whether this processor, and its operating system (which must save the wide registers),
// runs an instruction set that some loops have a version for; asked once.
#pragma once

namespace corvane::audioengine {

#if defined(__x86_64__)
inline bool haveAvx2() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}
#endif

}  // namespace corvane::audioengine
