// water_step_kernels.h — which build of WaterSurface::Step's column kernels
// runs: the wider (AVX2) one when the processor has it, else the baseline
// one. Both give the same bits; tests force the baseline to check it too.
#pragma once

namespace rillora {

// Makes Step use the baseline kernels (true) or choose again (false).
void ForceBaselineWaterStepKernels(bool forced);

}  // namespace rillora
