// The C types shared by the interpreter, its kernels and delegates: status
// codes, tensor element types, dimension arrays, tensors, nodes, the kernel
// context and delegates. Values of the enums are those of the published
// TensorFlow Lite C API, so code written against it compiles and behaves the
// same.
#ifndef TENSORFLOW_LITE_C_COMMON_H_
#define TENSORFLOW_LITE_C_COMMON_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TfLiteStatus {
  kTfLiteOk = 0,
  // Generic runtime error.
  kTfLiteError = 1,
  // A delegate returned an error.
  kTfLiteDelegateError = 2,
  // An application-level error, e.g. an incompatible delegate.
  kTfLiteApplicationError = 3,
  kTfLiteDelegateDataNotFound = 4,
  kTfLiteDelegateDataWriteError = 5,
  kTfLiteDelegateDataReadError = 6,
  // The model holds operators the resolver does not know.
  kTfLiteUnresolvedOps = 7,
} TfLiteStatus;

typedef enum {
  kTfLiteNoType = 0,
  kTfLiteFloat32 = 1,
  kTfLiteInt32 = 2,
  kTfLiteUInt8 = 3,
  kTfLiteInt64 = 4,
  kTfLiteString = 5,
  kTfLiteBool = 6,
  kTfLiteInt16 = 7,
  kTfLiteComplex64 = 8,
  kTfLiteInt8 = 9,
  kTfLiteFloat16 = 10,
  kTfLiteFloat64 = 11,
  kTfLiteComplex128 = 12,
  kTfLiteUInt64 = 13,
  kTfLiteResource = 14,
  kTfLiteVariant = 15,
  kTfLiteUInt32 = 16,
  kTfLiteUInt16 = 17,
  kTfLiteInt4 = 18,
} TfLiteType;

// The name of a type ("FLOAT32", "UINT8", ...); "Unknown type" otherwise.
const char* TfLiteTypeGetName(TfLiteType type);

// A fixed-size array of ints, allocated with its elements in one block.
typedef struct TfLiteIntArray {
  int size;
  int data[];
} TfLiteIntArray;

// Bytes needed for an array of `size` elements.
size_t TfLiteIntArrayGetSizeInBytes(int size);
// A new array of `size` uninitialised elements; owned by the caller, freed
// with TfLiteIntArrayFree. Null when `size` is negative or memory runs out.
TfLiteIntArray* TfLiteIntArrayCreate(int size);
// A copy of `src` (null for null).
TfLiteIntArray* TfLiteIntArrayCopy(const TfLiteIntArray* src);
// Whether `a` and `b` hold the same elements (two nulls are equal).
int TfLiteIntArrayEqual(const TfLiteIntArray* a, const TfLiteIntArray* b);
// Whether `a` holds exactly the `b_size` elements of `b_data`.
int TfLiteIntArrayEqualsArray(const TfLiteIntArray* a, int b_size,
                              const int b_data[]);
void TfLiteIntArrayFree(TfLiteIntArray* a);

// Per-tensor affine quantisation: real = scale * (q - zero_point).
typedef struct TfLiteQuantizationParams {
  float scale;
  int32_t zero_point;
} TfLiteQuantizationParams;

typedef struct TfLiteFloatArray {
  int size;
  float data[];
} TfLiteFloatArray;

typedef enum TfLiteQuantizationType {
  kTfLiteNoQuantization = 0,
  kTfLiteAffineQuantization = 1,
} TfLiteQuantizationType;

// Affine quantisation with one scale and zero point per channel of
// `quantized_dimension` (or one of each for the whole tensor).
typedef struct TfLiteAffineQuantization {
  TfLiteFloatArray* scale;
  TfLiteIntArray* zero_point;
  int32_t quantized_dimension;
} TfLiteAffineQuantization;

typedef struct TfLiteQuantization {
  TfLiteQuantizationType type;
  // A TfLiteAffineQuantization for kTfLiteAffineQuantization, else null.
  void* params;
} TfLiteQuantization;

typedef union TfLitePtrUnion {
  int32_t* i32;
  uint32_t* u32;
  int64_t* i64;
  uint64_t* u64;
  float* f;
  double* f64;
  char* raw;
  const char* raw_const;
  uint8_t* uint8;
  bool* b;
  int16_t* i16;
  uint16_t* ui16;
  int8_t* int8;
  void* data;
} TfLitePtrUnion;

typedef enum TfLiteAllocationType {
  kTfLiteMemNone = 0,
  // Constant data of the model.
  kTfLiteMmapRo,
  // Planned by the interpreter in its arena.
  kTfLiteArenaRw,
  kTfLiteArenaRwPersistent,
  kTfLiteDynamic,
  kTfLitePersistentRo,
  kTfLiteCustom,
} TfLiteAllocationType;

struct TfLiteDelegate;

typedef struct TfLiteTensor {
  TfLiteType type;
  // Element data; null until the interpreter allocated the tensor.
  TfLitePtrUnion data;
  // Shape, outermost dimension first.
  TfLiteIntArray* dims;
  // Per-tensor quantisation (scale 0 when the tensor is not quantised).
  TfLiteQuantizationParams params;
  TfLiteAllocationType allocation_type;
  // Size of `data` in bytes.
  size_t bytes;
  const void* allocation;
  const char* name;
  struct TfLiteDelegate* delegate;
  int buffer_handle;
  bool data_is_stale;
  bool is_variable;
  TfLiteQuantization quantization;
} TfLiteTensor;

typedef struct TfLiteNode {
  TfLiteIntArray* inputs;
  TfLiteIntArray* outputs;
  TfLiteIntArray* intermediates;
  TfLiteIntArray* temporaries;
  // Kernel state made by the registration's init.
  void* user_data;
  // The operator's parsed options (a TfLite*Params struct) or null.
  void* builtin_data;
  const void* custom_initial_data;
  int custom_initial_data_size;
  struct TfLiteDelegate* delegate;
} TfLiteNode;

// What a kernel sees of the interpreter.
typedef struct TfLiteContext {
  size_t tensors_size;
  TfLiteTensor* tensors;
  // Number of threads kernels may use (1 = run on the calling thread).
  int recommended_num_threads;
  // Reports an error through the interpreter's error reporter.
  void (*ReportError)(struct TfLiteContext*, const char* msg, ...)
      __attribute__((format(printf, 2, 3)));
  // Gives `tensor` the shape `new_size` (taking ownership of it); its memory
  // is planned again before the next invocation.
  TfLiteStatus (*ResizeTensor)(struct TfLiteContext*, TfLiteTensor* tensor,
                               TfLiteIntArray* new_size);
  // The interpreter behind this context.
  void* impl_;
  bool allow_fp32_relax_to_fp16;
} TfLiteContext;

typedef struct TfLiteRegistration {
  // Makes the per-node kernel state (node->user_data); may be null.
  void* (*init)(TfLiteContext* context, const char* buffer, size_t length);
  void (*free)(TfLiteContext* context, void* buffer);
  // Checks the node and sizes its outputs; runs on every AllocateTensors.
  TfLiteStatus (*prepare)(TfLiteContext* context, TfLiteNode* node);
  TfLiteStatus (*invoke)(TfLiteContext* context, TfLiteNode* node);
  const char* (*profiling_string)(const TfLiteContext* context,
                                  const TfLiteNode* node);
  int32_t builtin_code;
  const char* custom_name;
  int version;
} TfLiteRegistration;

typedef enum TfLiteDelegateFlags {
  kTfLiteDelegateFlagsNone = 0,
  kTfLiteDelegateFlagsAllowDynamicTensors = 1,
} TfLiteDelegateFlags;

// A delegate is offered the graph when it is applied; its Prepare may refuse
// with an error, which leaves the graph as it was.
typedef struct TfLiteDelegate {
  void* data_;
  TfLiteStatus (*Prepare)(TfLiteContext* context,
                          struct TfLiteDelegate* delegate);
  int64_t flags;
} TfLiteDelegate;

// A delegate with no data and no Prepare.
TfLiteDelegate TfLiteDelegateCreate(void);

#ifdef __cplusplus
}  // extern "C"
#endif

// Kernel helpers: report and return kTfLiteError when a check fails.
#define TF_LITE_KERNEL_LOG(context, ...)          \
  do {                                            \
    (context)->ReportError((context), __VA_ARGS__); \
  } while (false)

#define TF_LITE_ENSURE_MSG(context, value, msg)                          \
  do {                                                                   \
    if (!(value)) {                                                      \
      TF_LITE_KERNEL_LOG((context), "%s:%d %s.", __FILE__, __LINE__, msg); \
      return kTfLiteError;                                               \
    }                                                                    \
  } while (false)

#define TF_LITE_ENSURE(context, a)                                       \
  do {                                                                   \
    if (!(a)) {                                                          \
      TF_LITE_KERNEL_LOG((context), "%s:%d %s was not true.", __FILE__, \
                         __LINE__, #a);                                  \
      return kTfLiteError;                                               \
    }                                                                    \
  } while (false)

#define TF_LITE_ENSURE_STATUS(a) \
  do {                           \
    const TfLiteStatus s = (a);  \
    if (s != kTfLiteOk) {        \
      return s;                  \
    }                            \
  } while (false)

#define TF_LITE_ENSURE_EQ(context, a, b)                                   \
  do {                                                                     \
    if ((a) != (b)) {                                                      \
      TF_LITE_KERNEL_LOG((context), "%s:%d %s != %s (%lld != %lld)",      \
                         __FILE__, __LINE__, #a, #b,                       \
                         static_cast<long long>(a),                        \
                         static_cast<long long>(b));                       \
      return kTfLiteError;                                                 \
    }                                                                      \
  } while (false)

#define TF_LITE_ENSURE_TYPES_EQ(context, a, b)                          \
  do {                                                                  \
    if ((a) != (b)) {                                                   \
      TF_LITE_KERNEL_LOG((context), "%s:%d %s != %s (%s != %s)", __FILE__, \
                         __LINE__, #a, #b, TfLiteTypeGetName(a),         \
                         TfLiteTypeGetName(b));                          \
      return kTfLiteError;                                              \
    }                                                                   \
  } while (false)

#define TF_LITE_ENSURE_OK(context, status) \
  do {                                     \
    const TfLiteStatus s = (status);       \
    if (s != kTfLiteOk) {                  \
      return s;                            \
    }                                      \
  } while (false)

#endif  // TENSORFLOW_LITE_C_COMMON_H_
