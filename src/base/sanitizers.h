// Which sanitizers the translation unit is compiled with, the same under GCC
// and clang. GCC defines __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__; clang
// defines neither and answers __has_feature instead. Every guard on a
// sanitizer tests these macros:
//   KORVEL_ADDRESS_SANITIZER  AddressSanitizer
//   KORVEL_THREAD_SANITIZER   ThreadSanitizer
//   KORVEL_SANITIZER          either of them
#ifndef BASE_SANITIZERS_H_
#define BASE_SANITIZERS_H_

#if defined(__SANITIZE_ADDRESS__)
#define KORVEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEL_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define KORVEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVEL_THREAD_SANITIZER 1
#endif
#endif

#if defined(KORVEL_ADDRESS_SANITIZER) || defined(KORVEL_THREAD_SANITIZER)
#define KORVEL_SANITIZER 1
#endif

#endif  // BASE_SANITIZERS_H_
