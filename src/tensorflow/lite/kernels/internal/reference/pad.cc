#include "tensorflow/lite/kernels/internal/reference/pad.h"

#include <cstring>

namespace tflite {
namespace reference_ops {
namespace {

struct PadShape {
  int rank;
  const size_t* input_shape;
  const size_t* pre;
  const size_t* post;
  size_t element_size;
  const char* value;
};

void Fill(const PadShape& s, size_t count, char* out) {
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(out + i * s.element_size, s.value, s.element_size);
  }
}

// Elements in one slice of dimension `dim` of the output.
size_t OutputInnerSize(const PadShape& s, int dim) {
  size_t n = 1;
  for (int d = dim + 1; d < s.rank; ++d) {
    n *= s.pre[d] + s.input_shape[d] + s.post[d];
  }
  return n;
}

// Writes the output block of dimension `dim` for the input block at `in`;
// returns the end of the input block consumed.
const char* PadDim(const PadShape& s, int dim, const char* in, char* out) {
  const size_t inner = OutputInnerSize(s, dim);
  Fill(s, s.pre[dim] * inner, out);
  out += s.pre[dim] * inner * s.element_size;
  if (dim == s.rank - 1) {
    const size_t bytes = s.input_shape[dim] * s.element_size;
    std::memcpy(out, in, bytes);
    in += bytes;
    out += bytes;
  } else {
    for (size_t i = 0; i < s.input_shape[dim]; ++i) {
      in = PadDim(s, dim + 1, in, out);
      out += inner * s.element_size;
    }
  }
  Fill(s, s.post[dim] * inner, out);
  return in;
}

}  // namespace

void Pad(int rank, const size_t* input_shape, const size_t* pre_padding,
         const size_t* post_padding, size_t element_size,
         const void* padding_value, const void* input, void* output) {
  if (rank == 0) {
    std::memcpy(output, input, element_size);
    return;
  }
  const PadShape s{rank, input_shape, pre_padding, post_padding, element_size,
                   static_cast<const char*>(padding_value)};
  PadDim(s, 0, static_cast<const char*>(input), static_cast<char*>(output));
}

}  // namespace reference_ops
}  // namespace tflite
