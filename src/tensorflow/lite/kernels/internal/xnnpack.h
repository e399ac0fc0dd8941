// One-time XNNPACK initialisation for the kernels.
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_XNNPACK_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_XNNPACK_H_

namespace tflite {

// Initialises XNNPACK on first use (thread-safe); false when the processor
// is not supported, in which case kernels use their reference code.
bool XnnpackAvailable();

}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_XNNPACK_H_
