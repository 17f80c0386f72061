/*
 * Tells whether the AVX2 instructions can be used; for targets other than x86 it answers false.
 */
#include "framework/vector_lanes.h"

namespace quellix {

bool ProcessorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return available;
#else
  return false;
#endif
}

}  // namespace quellix
