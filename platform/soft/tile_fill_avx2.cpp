// tile_fill_avx2.cpp — the tile loops built for AVX2 (eight lanes). The
// build adds -mavx2 to this file alone on x86-64; elsewhere it is empty and
// the baseline loops run.

#include "soft/tile_loop.h"

namespace soft {

#if defined(__AVX2__)
FillFn PickWideFill(const DrawState& s) { return PickFill(s); }
#else
FillFn PickWideFill(const DrawState&) { return nullptr; }
#endif

}  // namespace soft
