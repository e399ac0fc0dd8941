// Plain constant padding of a dense tensor of any element size.
#ifndef TENSORFLOW_LITE_KERNELS_INTERNAL_REFERENCE_PAD_H_
#define TENSORFLOW_LITE_KERNELS_INTERNAL_REFERENCE_PAD_H_

#include <cstddef>

namespace tflite {
namespace reference_ops {

// Copies the `rank`-dimensional tensor `input` of shape `input_shape` into
// `output`, with pre_padding[d] and post_padding[d] elements of
// `padding_value` (element_size bytes) around dimension d.
void Pad(int rank, const size_t* input_shape, const size_t* pre_padding,
         const size_t* post_padding, size_t element_size,
         const void* padding_value, const void* input, void* output);

}  // namespace reference_ops
}  // namespace tflite

#endif  // TENSORFLOW_LITE_KERNELS_INTERNAL_REFERENCE_PAD_H_
