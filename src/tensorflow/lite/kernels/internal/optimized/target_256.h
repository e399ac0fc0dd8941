// The target attribute of the 256-bit kernel headers (conv_one_channel_256.h,
// depthwise_conv_256.h, quantized_gemm_256.h). Each of those is included by
// one file for plain AVX2 and one for AVX-VNNI, which first defines
// TFLITE_TARGET_256 as the target attribute of its instructions; every
// function in the header carries it, so the templates (internal to each
// file) compile for that file's instructions.
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_TARGET_256_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_TARGET_256_H_

#ifndef TFLITE_TARGET_256
#error "TFLITE_TARGET_256 must be defined before this header"
#endif

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_OPTIMIZED_TARGET_256_H_
