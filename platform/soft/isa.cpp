// isa.cpp — what the processor runs, asked once.

#include "soft/isa.h"

namespace soft {

bool ProcessorHasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

}  // namespace soft
