// Which of the hand-written x86 kernels this processor runs, asked once of
// cpuinfo. Tests and benchmarks can hide the AVX-512 ones to run the path
// of a processor with AVX2 only.
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_CPU_FEATURES_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_CPU_FEATURES_H_

namespace tflite {
namespace optimized_ops {

// AVX-512 F, BW, VL and VNNI, and BMI2; false while hidden.
bool HasAvx512Vnni();
// All of HasAvx512Vnni() and AVX-512 VBMI; false while hidden.
bool HasAvx512Vbmi();
// AVX2.
bool HasAvx2();

// Makes HasAvx512Vnni() and HasAvx512Vbmi() false while `hidden` (for tests
// and benchmarks). Kernels are chosen when an interpreter prepares its
// operators, so call it before building one; not synchronised with kernels
// that run meanwhile.
void HideAvx512ForTesting(bool hidden);

}  // namespace optimized_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_CPU_FEATURES_H_
