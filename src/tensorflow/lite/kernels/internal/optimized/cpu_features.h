// Which of the hand-written x86 kernels this processor runs, asked once of
// cpuinfo (and of cpuid for AVX-VNNI, which cpuinfo does not know). Tests and
// benchmarks can hide AVX-512 to run the path of a processor with AVX2 only,
// and AVX-VNNI as well to run that of one with plain AVX2.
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
// AVX2 and AVX-VNNI (byte and word dot products on 256-bit vectors); false
// while hidden.
bool HasAvxVnni();

// Makes HasAvx512Vnni() and HasAvx512Vbmi() false while `hidden` (for tests
// and benchmarks). Kernels are chosen when an interpreter prepares its
// operators, so call it before building one; not synchronised with kernels
// that run meanwhile.
void HideAvx512ForTesting(bool hidden);
// Makes HasAvxVnni() false while `hidden`, under the same terms.
void HideAvxVnniForTesting(bool hidden);

}  // namespace optimized_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_CPU_FEATURES_H_
