/*
 * Reports which x86 instruction sets the hand-written kernels may use. Each Has* function detects
 * its features only once and caches the result in a function-local static. The AVX-512 and
 * AVX-VNNI answers are then masked by atomic hide flags, which tests set through the
 * Hide*ForTesting functions. HasAvx512Vbmi builds on the shared AVX-512 VNNI detection, and
 * HasAvxVnni builds on HasAvx2.
 */
#include "tensorflow/lite/kernels/internal/optimized/cpu_features.h"

#include <cpuid.h>
#include <cpuinfo.h>

#include <atomic>

namespace tflite {
namespace optimized_ops {
namespace {

// Relaxed order is enough because the flags guard no other data; being atomic, they can be read
// without a data race.
std::atomic<bool> g_avx512_hidden{false};
std::atomic<bool> g_avx_vnni_hidden{false};

bool Detected512Vnni() {
  static const bool detected =
      cpuinfo_initialize() && cpuinfo_has_x86_avx512f() &&
      cpuinfo_has_x86_avx512bw() && cpuinfo_has_x86_avx512vl() &&
      cpuinfo_has_x86_avx512vnni() && cpuinfo_has_x86_bmi2();
  return detected;
}

}  // namespace

bool HasAvx512Vnni() {
  return Detected512Vnni() && !g_avx512_hidden.load(std::memory_order_relaxed);
}

bool HasAvx512Vbmi() {
  static const bool detected = Detected512Vnni() && cpuinfo_has_x86_avx512vbmi();
  return detected && !g_avx512_hidden.load(std::memory_order_relaxed);
}

bool HasAvx2() {
  static const bool detected = cpuinfo_initialize() && cpuinfo_has_x86_avx2();
  return detected;
}

bool HasAvxVnni() {
  // CPUID leaf 7, sub-leaf 1: EAX bit 4. HasAvx2() has checked that the
  // operating system saves the 256-bit registers.
  static const bool detected = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return HasAvx2() && __get_cpuid_count(7, 1, &eax, &ebx, &ecx, &edx) &&
           (eax & (1u << 4)) != 0;
  }();
  return detected && !g_avx_vnni_hidden.load(std::memory_order_relaxed);
}

void HideAvx512ForTesting(bool hidden) {
  g_avx512_hidden.store(hidden, std::memory_order_relaxed);
}

void HideAvxVnniForTesting(bool hidden) {
  g_avx_vnni_hidden.store(hidden, std::memory_order_relaxed);
}

}  // namespace optimized_ops
}  // namespace tflite
