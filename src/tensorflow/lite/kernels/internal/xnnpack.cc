/*
 * Runs xnn_initialize once and reports whether it succeeded.
 */
#include "tensorflow/lite/kernels/internal/xnnpack.h"

#include <xnnpack.h>

namespace tflite {

bool XnnpackAvailable() {
  static const bool available = xnn_initialize(nullptr) == xnn_status_success;
  return available;
}

}  // namespace tflite
