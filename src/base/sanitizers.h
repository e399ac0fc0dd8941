// Whether the translation unit is compiled with AddressSanitizer or
// ThreadSanitizer. Abseil's ABSL_HAVE_ADDRESS_SANITIZER and
// ABSL_HAVE_THREAD_SANITIZER tell each apart under GCC (__SANITIZE_*__) and
// clang (__has_feature) alike; guards on one sanitizer test those, guards on
// either test KORVEL_SANITIZER.
#ifndef BASE_SANITIZERS_H_
#define BASE_SANITIZERS_H_

#include "absl/base/config.h"

#if defined(ABSL_HAVE_ADDRESS_SANITIZER) || defined(ABSL_HAVE_THREAD_SANITIZER)
#define KORVEL_SANITIZER 1
#endif

#endif  // BASE_SANITIZERS_H_
