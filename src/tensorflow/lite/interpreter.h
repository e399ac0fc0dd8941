// Runs one model graph: owns its tensors, the nodes with their kernels, the
// memory of the non-constant tensors and the worker threads kernels may use.
//
// Life cycle: built (usually by InterpreterBuilder) -> AllocateTensors ->
// fill inputs -> Invoke -> read outputs; ResizeInputTensor sends it back to
// AllocateTensors. Tensor data pointers stay valid until the next
// AllocateTensors.
//
// Not thread-safe: one thread at a time calls it. The cancellation function is
// the exception: it is called on the invoking thread but may read state that
// other threads set. Invoke keeps its buffers off the stack and allocates
// nothing, so it runs on threads with small stacks.
#ifndef TENSORFLOW_LITE_INTERPRETER_H_
#define TENSORFLOW_LITE_INTERPRETER_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tensorflow/lite/c/common.h"
#include "tensorflow/lite/core/api/error_reporter.h"
#include "tensorflow/lite/stderr_reporter.h"

struct pthreadpool;

namespace tflite {

// A delegate owned together with the function that destroys it.
using TfLiteDelegatePtr =
    std::unique_ptr<TfLiteDelegate, void (*)(TfLiteDelegate*)>;

class Interpreter {
 public:
  explicit Interpreter(ErrorReporter* error_reporter = DefaultErrorReporter());
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Graph construction. ----------------------------------------------------

  // Appends `tensors_to_add` empty tensors; the first new index goes to
  // `first_new_tensor_index` when given.
  TfLiteStatus AddTensors(int tensors_to_add,
                          int* first_new_tensor_index = nullptr);
  // Makes a tensor constant: its `bytes` bytes at `buffer` are copied.
  TfLiteStatus SetTensorParametersReadOnly(
      int tensor_index, TfLiteType type, const char* name,
      const std::vector<int>& dims, TfLiteQuantizationParams quantization,
      const char* buffer, size_t bytes);
  // Makes a tensor whose memory the interpreter plans in AllocateTensors.
  TfLiteStatus SetTensorParametersReadWrite(
      int tensor_index, TfLiteType type, const char* name,
      const std::vector<int>& dims, TfLiteQuantizationParams quantization,
      bool is_variable = false);
  // Appends a node running `registration` (copied). Takes ownership of
  // `builtin_data`, which must come from malloc. -1 in `inputs` marks an
  // omitted optional input.
  TfLiteStatus AddNodeWithParameters(const std::vector<int>& inputs,
                                     const std::vector<int>& outputs,
                                     const char* init_data,
                                     size_t init_data_size, void* builtin_data,
                                     const TfLiteRegistration* registration,
                                     int* node_index = nullptr);
  TfLiteStatus SetInputs(std::vector<int> inputs);
  TfLiteStatus SetOutputs(std::vector<int> outputs);

  // Access. ------------------------------------------------------------------

  const std::vector<int>& inputs() const { return inputs_; }
  const std::vector<int>& outputs() const { return outputs_; }
  size_t tensors_size() const { return tensors_.size(); }
  size_t nodes_size() const { return nodes_.size(); }
  // The tensor, or null when the index is out of range.
  TfLiteTensor* tensor(int tensor_index);
  const TfLiteTensor* tensor(int tensor_index) const;
  // The graph's index-th input or output tensor, or null when out of range.
  TfLiteTensor* input_tensor(size_t index);
  const TfLiteTensor* input_tensor(size_t index) const;
  TfLiteTensor* output_tensor(size_t index);
  const TfLiteTensor* output_tensor(size_t index) const;
  const char* GetInputName(int index) const;
  const char* GetOutputName(int index) const;
  // The tensor's data as T, or null when the tensor is missing or
  // unallocated. The caller picks T to match the tensor's type.
  template <class T>
  T* typed_tensor(int tensor_index);
  template <class T>
  T* typed_input_tensor(int index) {
    return index >= 0 && static_cast<size_t>(index) < inputs_.size()
               ? typed_tensor<T>(inputs_[index])
               : nullptr;
  }
  template <class T>
  T* typed_output_tensor(int index) {
    return index >= 0 && static_cast<size_t>(index) < outputs_.size()
               ? typed_tensor<T>(outputs_[index])
               : nullptr;
  }
  ErrorReporter* error_reporter() const { return error_reporter_; }

  // Running. -----------------------------------------------------------------

  // Gives a non-constant tensor a new shape; takes effect at the next
  // AllocateTensors, which Invoke then requires. The same shape on an
  // allocated tensor changes nothing.
  TfLiteStatus ResizeInputTensor(int tensor_index,
                                 const std::vector<int>& dims);
  // Checks every node, sizes their outputs and plans tensor memory: graph
  // inputs and outputs keep their own, while other tensors share memory once
  // their last reader has run (so after Invoke only inputs and outputs hold
  // meaningful data). Unsupported operators, types or shapes fail here with a
  // report. The
  // first call also folds each constant spatial PAD into the VALID
  // CONV_2D or DEPTHWISE_CONV_2D that alone reads its output (the padding
  // then happens inside the convolution's input addressing); such a PAD's
  // output tensor is not computed and has no memory.
  TfLiteStatus AllocateTensors();
  // Runs the nodes in order. Fails (kTfLiteError) when tensors are not
  // allocated, when a kernel fails, or, with the report "Client requested
  // cancel during Invoke()", when the cancellation function answers true
  // before a node; a kernel's kTfLiteDelegateError is passed on as such.
  TfLiteStatus Invoke();
  // Threads kernels may use: -1 lets the runtime choose (one), 0 and 1 run on
  // the calling thread; below -1 is an error.
  TfLiteStatus SetNumThreads(int num_threads);
  // Installs a function polled before every node; null removes it.
  void SetCancellationFunction(void* data, bool (*check_cancelled_func)(void*));
  // Recorded for delegates; the CPU kernels always compute in fp32.
  void SetAllowFp16PrecisionForFp32(bool allow);
  bool GetAllowFp16PrecisionForFp32() const {
    return context_.allow_fp32_relax_to_fp16;
  }
  // Offers the graph to `delegate` (not owned; must outlive the interpreter).
  // A refusal is kTfLiteDelegateError and leaves the graph unchanged.
  TfLiteStatus ModifyGraphWithDelegate(TfLiteDelegate* delegate);
  // Forgets every applied delegate; tensors must be allocated again.
  TfLiteStatus RemoveAllDelegates();

  // Worker threads for kernels, or null when they run on the calling thread.
  pthreadpool* threadpool() const { return threadpool_; }

 private:
  struct Node {
    TfLiteNode node;
    TfLiteRegistration registration;
  };

  static void ReportErrorC(TfLiteContext* context, const char* format, ...);
  static TfLiteStatus ResizeTensorC(TfLiteContext* context,
                                    TfLiteTensor* tensor,
                                    TfLiteIntArray* new_size);
  TfLiteStatus ResizeTensorImpl(TfLiteTensor* tensor, TfLiteIntArray* new_size);
  TfLiteStatus CheckTensorIndex(int tensor_index);
  TfLiteStatus SetTensorParameters(int tensor_index, TfLiteType type,
                                   const char* name,
                                   const std::vector<int>& dims,
                                   TfLiteQuantizationParams quantization);
  TfLiteStatus PlanMemory();
  void FoldPads();
  bool FoldPad(int pad_node);
  const char* OpName(const Node& node) const;
  void FreeTensorStorage(TfLiteTensor& tensor);

  ErrorReporter* error_reporter_;
  TfLiteContext context_{};
  std::vector<TfLiteTensor> tensors_;
  std::deque<std::string> tensor_names_;
  // Constant tensor data, one aligned block per tensor (index = tensor).
  std::vector<void*> constant_data_;
  std::vector<Node> nodes_;
  // Indices of the nodes that run, in order (all but folded PADs).
  std::vector<int> execution_plan_;
  bool pads_folded_ = false;
  std::vector<int> inputs_;
  std::vector<int> outputs_;
  // Memory of all non-constant tensors.
  void* arena_ = nullptr;
  size_t arena_bytes_ = 0;
  bool invokable_ = false;
  bool (*check_cancelled_func_)(void*) = nullptr;
  void* cancellation_data_ = nullptr;
  int num_threads_ = 1;
  pthreadpool* threadpool_ = nullptr;
  std::vector<TfLiteDelegate*> delegates_;
};

template <class T>
T* Interpreter::typed_tensor(int tensor_index) {
  TfLiteTensor* t = tensor(tensor_index);
  if (t == nullptr || t->data.raw == nullptr) return nullptr;
  return reinterpret_cast<T*>(t->data.raw);
}

namespace internal {
// The thread pool of the interpreter behind `context` (null: calling thread).
pthreadpool* GetThreadpool(const TfLiteContext* context);
}  // namespace internal

}  // namespace tflite

#endif  // TENSORFLOW_LITE_INTERPRETER_H_
