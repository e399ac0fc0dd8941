// Reports of callback misuse.
#ifndef BASE_CALLBACK_UTILS_H_
#define BASE_CALLBACK_UTILS_H_

struct CallbackUtils_ {
  // Fatal: a one-shot callback of `kind` was asked to be repeatable.
  [[noreturn]] static void FailIsRepeatable(const char* kind);
};

#endif  // BASE_CALLBACK_UTILS_H_
