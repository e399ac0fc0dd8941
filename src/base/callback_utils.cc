/*
 * Logs a fatal error naming the callback kind when a one-shot callback is used as repeatable, then
 * aborts.
 */
#include "base/callback_utils.h"

#include <cstdlib>

#include "base/logging.h"

void CallbackUtils_::FailIsRepeatable(const char* kind) {
  LOG(FATAL) << "A " << kind
             << " made with NewCallback() is not a repeatable callback!";
  std::abort();
}
