/*
 * Holds one model graph and runs it: tensors, nodes and the node order live in vectors indexed by
 * tensor and node number, and kernels reach the interpreter through the TfLiteContext whose impl_
 * points back at it. Building calls (AddTensors, SetTensorParameters*, AddNodeWithParameters,
 * SetInputs/SetOutputs) fill these vectors and clear invokable_. AllocateTensors folds eligible
 * PADs into the following convolution once, prepares every node in plan order so each kernel can
 * resize its outputs, then lays out all non-constant tensors in one arena by lifetime. Invoke only
 * runs when invokable_ is set, and any shape change clears it again.
 */
#include "tensorflow/lite/interpreter.h"

#include <pthreadpool.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tensorflow/lite/arena_planner.h"
#include "tensorflow/lite/c/builtin_op_data.h"
#include "tensorflow/lite/core/api/flatbuffer_conversions.h"
#include "tensorflow/lite/model_checks.h"
#include "tensorflow/lite/schema/schema_generated.h"

namespace tflite {
namespace {

// Tensor memory is aligned for any SIMD load and followed by slack, because
// vectorised kernels may read a few bytes past the end of their inputs.
constexpr size_t kAlignment = 64;
// Slack lets a kernel read up to 64 bytes past a tensor's end without leaving its own block or
// arena slot.
constexpr size_t kSlackBytes = 64;
// Largest total size of the non-constant tensors.
constexpr size_t kMaxArenaBytes = size_t{1} << 30;

// Rounds up to a multiple of kAlignment: 1 gives 64, 64 stays 64, 65 gives 128.
size_t RoundUp(size_t n) { return (n + kAlignment - 1) / kAlignment * kAlignment; }

void* AlignedAlloc(size_t bytes) {
  // std::aligned_alloc needs a size that is a multiple of the alignment, hence RoundUp; zero bytes
  // still gets one 64-byte block, so the pointer is not null on success.
  return std::aligned_alloc(kAlignment, RoundUp(bytes + kSlackBytes));
}

// Bytes of a tensor of `type` and shape `dims`; false when the type has no
// fixed size or the size exceeds kMaxTensorBytes.
bool BytesRequired(TfLiteType type, const TfLiteIntArray* dims, size_t* bytes) {
  size_t n;
  // Starts from the element size, so a shape with no dimensions gives one element's bytes.
  if (GetSizeOfType(type, &n) != kTfLiteOk) return false;
  for (int i = 0; i < dims->size; ++i) {
    const int d = dims->data[i];
    if (d < 0) return false;
    // Checks before multiplying, so the product can never wrap; a zero dimension skips the check
    // and makes the total 0. Example: float32 with dims {2, 3} gives 4, then 8, then 24.
    if (d != 0 && n > kMaxTensorBytes / static_cast<size_t>(d)) return false;
    n *= static_cast<size_t>(d);
  }
  *bytes = n;
  return true;
}

TfLiteIntArray* ToIntArray(const std::vector<int>& v) {
  // Returns null only when the array cannot be created; an empty vector gives a size-0 array.
  TfLiteIntArray* a = TfLiteIntArrayCreate(static_cast<int>(v.size()));
  if (a != nullptr && !v.empty()) {
    std::memcpy(a->data, v.data(), v.size() * sizeof(int));
  }
  return a;
}

void FreeQuantization(TfLiteQuantization* q) {
  // Only affine records own heap memory here; any other type is just reset.
  if (q->type == kTfLiteAffineQuantization && q->params != nullptr) {
    auto* affine = static_cast<TfLiteAffineQuantization*>(q->params);
    std::free(affine->scale);
    TfLiteIntArrayFree(affine->zero_point);
    std::free(affine);
  }
  q->type = kTfLiteNoQuantization;
  q->params = nullptr;
}

// Mirrors per-tensor parameters into the affine quantisation record.
void SetAffineQuantization(TfLiteTensor* t) {
  FreeQuantization(&t->quantization);
  // A zero scale means the tensor is not quantised, so the record stays kTfLiteNoQuantization.
  if (t->params.scale == 0) return;
  auto* affine = static_cast<TfLiteAffineQuantization*>(
      std::calloc(1, sizeof(TfLiteAffineQuantization)));
  auto* scale = static_cast<TfLiteFloatArray*>(
      std::malloc(sizeof(TfLiteFloatArray) + sizeof(float)));
  TfLiteIntArray* zero_point = TfLiteIntArrayCreate(1);
  // On any allocation failure the partial pieces are freed and the tensor is left unquantised.
  if (affine == nullptr || scale == nullptr || zero_point == nullptr) {
    std::free(affine);
    std::free(scale);
    TfLiteIntArrayFree(zero_point);
    return;
  }
  scale->size = 1;
  scale->data[0] = t->params.scale;
  zero_point->data[0] = t->params.zero_point;
  affine->scale = scale;
  affine->zero_point = zero_point;
  t->quantization.type = kTfLiteAffineQuantization;
  t->quantization.params = affine;
}

}  // namespace

Interpreter::Interpreter(ErrorReporter* error_reporter)
    : error_reporter_(error_reporter != nullptr ? error_reporter
                                                : DefaultErrorReporter()) {
  // The static C callbacks below recover this object from impl_, so it must be set before any
  // kernel sees the context.
  context_.impl_ = this;
  context_.ReportError = &Interpreter::ReportErrorC;
  context_.ResizeTensor = &Interpreter::ResizeTensorC;
  // Matches the default num_threads_ of 1 until SetNumThreads changes both.
  context_.recommended_num_threads = 1;
}

Interpreter::~Interpreter() {
  for (Node& n : nodes_) {
    if (n.registration.free != nullptr) {
      // Releases the user_data that registration.init returned when the node was added.
      n.registration.free(&context_, n.node.user_data);
    }
    TfLiteIntArrayFree(n.node.inputs);
    TfLiteIntArrayFree(n.node.outputs);
    TfLiteIntArrayFree(n.node.intermediates);
    TfLiteIntArrayFree(n.node.temporaries);
    // builtin_data is owned by the node and must come from malloc, so free is the matching
    // release.
    std::free(n.node.builtin_data);
  }
  for (TfLiteTensor& t : tensors_) {
    TfLiteIntArrayFree(t.dims);
    FreeQuantization(&t.quantization);
  }
  // Constant tensors own one block each; arena tensors only point into arena_, which is freed
  // once.
  for (void* p : constant_data_) std::free(p);
  std::free(arena_);
  if (threadpool_ != nullptr) pthreadpool_destroy(threadpool_);
}

void Interpreter::ReportErrorC(TfLiteContext* context, const char* format,
                               ...) {
  // impl_ was set to this interpreter in the constructor.
  auto* self = static_cast<Interpreter*>(context->impl_);
  va_list args;
  va_start(args, format);
  self->error_reporter_->Report(format, args);
  va_end(args);
}

TfLiteStatus Interpreter::ResizeTensorC(TfLiteContext* context,
                                        TfLiteTensor* tensor,
                                        TfLiteIntArray* new_size) {
  return static_cast<Interpreter*>(context->impl_)
      ->ResizeTensorImpl(tensor, new_size);
}

TfLiteStatus Interpreter::ResizeTensorImpl(TfLiteTensor* tensor,
                                           TfLiteIntArray* new_size) {
  // A null shape is refused before anything is freed; every other path takes ownership of
  // new_size.
  if (new_size == nullptr) return kTfLiteError;
  // Constant data has a fixed byte count, so its shape cannot change.
  if (tensor->allocation_type == kTfLiteMmapRo) {
    TfLiteIntArrayFree(new_size);
    error_reporter_->Report("Constant tensor '%s' cannot be resized.",
                            tensor->name != nullptr ? tensor->name : "");
    return kTfLiteError;
  }
  size_t bytes;
  if (!BytesRequired(tensor->type, new_size, &bytes)) {
    TfLiteIntArrayFree(new_size);
    error_reporter_->Report(
        "Tensor '%s' of type %s cannot take the requested shape (negative or "
        "too large).",
        tensor->name != nullptr ? tensor->name : "",
        TfLiteTypeGetName(tensor->type));
    return kTfLiteError;
  }
  // Only a real change of shape or size clears invokable_; a kernel repeating the current shape
  // during prepare does not disturb the plan, and AllocateTensors sets invokable_ again at its end
  // anyway.
  if (!TfLiteIntArrayEqual(tensor->dims, new_size) || tensor->bytes != bytes) {
    invokable_ = false;
  }
  TfLiteIntArrayFree(tensor->dims);
  tensor->dims = new_size;
  tensor->bytes = bytes;
  return kTfLiteOk;
}

TfLiteStatus Interpreter::CheckTensorIndex(int tensor_index) {
  // Shared range check for every index a caller passes in; it reports and fails without touching
  // state.
  if (tensor_index < 0 || static_cast<size_t>(tensor_index) >= tensors_.size()) {
    error_reporter_->Report("Tensor index %d out of range (%zu tensors).",
                            tensor_index, tensors_.size());
    return kTfLiteError;
  }
  return kTfLiteOk;
}

TfLiteStatus Interpreter::AddTensors(int tensors_to_add,
                                     int* first_new_tensor_index) {
  // Zero tensors is accepted and only re-syncs the context and clears invokable_.
  if (tensors_to_add < 0) return kTfLiteError;
  if (first_new_tensor_index != nullptr) {
    *first_new_tensor_index = static_cast<int>(tensors_.size());
  }
  for (int i = 0; i < tensors_to_add; ++i) {
    TfLiteTensor t{};
    t.type = kTfLiteNoType;
    t.dims = TfLiteIntArrayCreate(0);
    t.allocation_type = kTfLiteMemNone;
    t.buffer_handle = -1;
    // push_back may move tensors_, so pointers from tensor() taken before this call become
    // invalid; the context is re-pointed below.
    tensors_.push_back(t);
    // tensor_names_ is a deque so appending keeps earlier strings in place and the name pointers
    // stored in tensors stay valid.
    tensor_names_.emplace_back();
    // Keeps constant_data_ indexed exactly like tensors_.
    constant_data_.push_back(nullptr);
  }
  context_.tensors = tensors_.data();
  context_.tensors_size = tensors_.size();
  invokable_ = false;
  return kTfLiteOk;
}

void Interpreter::FreeTensorStorage(TfLiteTensor& tensor) {
  // The index comes from pointer arithmetic, so `tensor` must be an element of tensors_.
  const size_t index = &tensor - tensors_.data();
  std::free(constant_data_[index]);
  constant_data_[index] = nullptr;
  // Arena memory is not freed here; the pointer is only cleared until PlanMemory places the tensor
  // again.
  tensor.data.raw = nullptr;
}

TfLiteStatus Interpreter::SetTensorParameters(
    int tensor_index, TfLiteType type, const char* name,
    const std::vector<int>& dims, TfLiteQuantizationParams quantization) {
  TF_LITE_ENSURE_STATUS(CheckTensorIndex(tensor_index));
  TfLiteTensor& t = tensors_[tensor_index];
  TfLiteIntArray* new_dims = ToIntArray(dims);
  size_t bytes;
  // Everything is validated before the tensor is touched, so a failure leaves it as it was.
  if (new_dims == nullptr || !BytesRequired(type, new_dims, &bytes)) {
    TfLiteIntArrayFree(new_dims);
    error_reporter_->Report(
        "Tensor %d ('%s') of type %s has an unsupported shape or type.",
        tensor_index, name != nullptr ? name : "", TfLiteTypeGetName(type));
    return kTfLiteError;
  }
  FreeTensorStorage(t);
  TfLiteIntArrayFree(t.dims);
  t.dims = new_dims;
  t.type = type;
  t.bytes = bytes;
  t.params = quantization;
  SetAffineQuantization(&t);
  // The name is copied, so the caller's string need not outlive the call.
  tensor_names_[tensor_index] = name != nullptr ? name : "";
  t.name = tensor_names_[tensor_index].c_str();
  // allocation_type is left to the two public callers, which set it after this succeeds.
  invokable_ = false;
  return kTfLiteOk;
}

TfLiteStatus Interpreter::SetTensorParametersReadOnly(
    int tensor_index, TfLiteType type, const char* name,
    const std::vector<int>& dims, TfLiteQuantizationParams quantization,
    const char* buffer, size_t bytes) {
  TF_LITE_ENSURE_STATUS(
      SetTensorParameters(tensor_index, type, name, dims, quantization));
  TfLiteTensor& t = tensors_[tensor_index];
  // An empty constant is allowed with a null buffer only when its shape needs zero bytes.
  if (bytes != t.bytes || (bytes != 0 && buffer == nullptr)) {
    error_reporter_->Report(
        "Constant tensor %d ('%s') has %zu bytes, its shape and type need %zu.",
        tensor_index, t.name, bytes, t.bytes);
    return kTfLiteError;
  }
  // Own aligned copy with slack, so vector kernels may over-read constants too.
  void* data = AlignedAlloc(bytes);
  if (data == nullptr) {
    error_reporter_->Report("Out of memory for constant tensor %d.",
                            tensor_index);
    return kTfLiteError;
  }
  if (bytes != 0) std::memcpy(data, buffer, bytes);
  constant_data_[tensor_index] = data;
  t.data.raw = static_cast<char*>(data);
  t.allocation_type = kTfLiteMmapRo;
  t.is_variable = false;
  return kTfLiteOk;
}

TfLiteStatus Interpreter::SetTensorParametersReadWrite(
    int tensor_index, TfLiteType type, const char* name,
    const std::vector<int>& dims, TfLiteQuantizationParams quantization,
    bool is_variable) {
  TF_LITE_ENSURE_STATUS(
      SetTensorParameters(tensor_index, type, name, dims, quantization));
  TfLiteTensor& t = tensors_[tensor_index];
  // Data stays null until PlanMemory gives this tensor a place in the arena.
  t.allocation_type = kTfLiteArenaRw;
  t.is_variable = is_variable;
  return kTfLiteOk;
}

TfLiteStatus Interpreter::AddNodeWithParameters(
    const std::vector<int>& inputs, const std::vector<int>& outputs,
    const char* init_data, size_t init_data_size, void* builtin_data,
    const TfLiteRegistration* registration, int* node_index) {
  // Ownership of builtin_data is taken on every path, so each failure frees it.
  if (registration == nullptr) {
    std::free(builtin_data);
    error_reporter_->Report("A node needs a registration.");
    return kTfLiteError;
  }
  for (int i : inputs) {
    // -1 is allowed only among inputs, as an omitted optional input; outputs must all be real
    // tensors.
    if (i != -1 && CheckTensorIndex(i) != kTfLiteOk) {
      std::free(builtin_data);
      return kTfLiteError;
    }
  }
  for (int i : outputs) {
    if (CheckTensorIndex(i) != kTfLiteOk) {
      std::free(builtin_data);
      return kTfLiteError;
    }
  }
  Node n{};
  n.registration = *registration;
  n.node.inputs = ToIntArray(inputs);
  n.node.outputs = ToIntArray(outputs);
  n.node.intermediates = TfLiteIntArrayCreate(0);
  n.node.temporaries = TfLiteIntArrayCreate(0);
  n.node.builtin_data = builtin_data;
  // init_data is kept as a pointer, not copied.
  n.node.custom_initial_data = init_data;
  n.node.custom_initial_data_size = static_cast<int>(init_data_size);
  if (n.registration.init != nullptr) {
    // init runs once, here; its result is released by registration.free in the destructor.
    n.node.user_data = n.registration.init(&context_, init_data, init_data_size);
  }
  if (node_index != nullptr) *node_index = static_cast<int>(nodes_.size());
  // Node indices equal positions in nodes_; the plan initially runs every node in insertion order.
  execution_plan_.push_back(static_cast<int>(nodes_.size()));
  nodes_.push_back(n);
  invokable_ = false;
  // A new node may create a new PAD-convolution pair, so the next AllocateTensors scans again.
  pads_folded_ = false;
  return kTfLiteOk;
}

TfLiteStatus Interpreter::SetInputs(std::vector<int> inputs) {
  // All indices are checked before the list is replaced, so a bad index leaves the old inputs.
  for (int i : inputs) TF_LITE_ENSURE_STATUS(CheckTensorIndex(i));
  inputs_ = std::move(inputs);
  return kTfLiteOk;
}

TfLiteStatus Interpreter::SetOutputs(std::vector<int> outputs) {
  for (int i : outputs) TF_LITE_ENSURE_STATUS(CheckTensorIndex(i));
  outputs_ = std::move(outputs);
  return kTfLiteOk;
}

TfLiteTensor* Interpreter::tensor(int tensor_index) {
  if (tensor_index < 0 || static_cast<size_t>(tensor_index) >= tensors_.size()) {
    return nullptr;
  }
  return &tensors_[tensor_index];
}

const TfLiteTensor* Interpreter::tensor(int tensor_index) const {
  // Shares the range check with the non-const overload.
  return const_cast<Interpreter*>(this)->tensor(tensor_index);
}

TfLiteTensor* Interpreter::input_tensor(size_t index) {
  // Entries of inputs_ were range-checked by SetInputs.
  return index < inputs_.size() ? tensor(inputs_[index]) : nullptr;
}

const TfLiteTensor* Interpreter::input_tensor(size_t index) const {
  return index < inputs_.size() ? tensor(inputs_[index]) : nullptr;
}

TfLiteTensor* Interpreter::output_tensor(size_t index) {
  return index < outputs_.size() ? tensor(outputs_[index]) : nullptr;
}

const TfLiteTensor* Interpreter::output_tensor(size_t index) const {
  return index < outputs_.size() ? tensor(outputs_[index]) : nullptr;
}

const char* Interpreter::GetInputName(int index) const {
  // Negative indices are rejected before the conversion to size_t.
  const TfLiteTensor* t = index >= 0 ? input_tensor(index) : nullptr;
  return t != nullptr ? t->name : nullptr;
}

const char* Interpreter::GetOutputName(int index) const {
  const TfLiteTensor* t = index >= 0 ? output_tensor(index) : nullptr;
  return t != nullptr ? t->name : nullptr;
}

TfLiteStatus Interpreter::ResizeInputTensor(int tensor_index,
                                            const std::vector<int>& dims) {
  TF_LITE_ENSURE_STATUS(CheckTensorIndex(tensor_index));
  TfLiteTensor* t = &tensors_[tensor_index];
  // Skips the work only when the tensor already has memory and the same shape.
  if (t->data.raw != nullptr &&
      TfLiteIntArrayEqualsArray(t->dims, static_cast<int>(dims.size()),
                                dims.data())) {
    return kTfLiteOk;
  }
  TfLiteIntArray* new_dims = ToIntArray(dims);
  if (new_dims == nullptr) return kTfLiteError;
  // ResizeTensorImpl owns new_dims from here, including on failure, and refuses constant tensors.
  const TfLiteStatus status = ResizeTensorImpl(t, new_dims);
  // Cleared even when the shape is unchanged, for example on a tensor that had no memory yet.
  if (status == kTfLiteOk) invokable_ = false;
  return status;
}

const char* Interpreter::OpName(const Node& node) const {
  const TfLiteRegistration& r = node.registration;
  // Custom operators have no builtin code worth naming.
  if (r.custom_name != nullptr) return r.custom_name;
  const char* name =
      EnumNameBuiltinOperator(static_cast<BuiltinOperator>(r.builtin_code));
  // Falls back to UNKNOWN when the enum has no name for the code.
  return name != nullptr && *name != '\0' ? name : "UNKNOWN";
}

TfLiteStatus Interpreter::PlanMemory() {
  // Tensors no running node or graph end touches (outputs of folded PADs)
  // get no memory.
  std::vector<bool> used(tensors_.size(), false);
  // Graph ends count as used even when no running node touches them.
  for (int i : inputs_) used[i] = true;
  for (int i : outputs_) used[i] = true;
  for (int n : execution_plan_) {
    const TfLiteNode& node = nodes_[n].node;
    for (int k = 0; k < node.inputs->size; ++k) {
      // Negative entries are omitted optional inputs and name no tensor.
      if (node.inputs->data[k] >= 0) used[node.inputs->data[k]] = true;
    }
    for (int k = 0; k < node.outputs->size; ++k) used[node.outputs->data[k]] = true;
  }
  for (size_t i = 0; i < tensors_.size(); ++i) {
    if (tensors_[i].allocation_type == kTfLiteArenaRw && !used[i]) {
      // Unused tensors keep a null pointer, so typed_tensor returns null for them.
      tensors_[i].data.raw = nullptr;
    }
  }
  // Each tensor lives from the step that writes it to the step that reads it
  // last; graph inputs and outputs, and tensors read but never written, for
  // the whole run.
  const int steps = static_cast<int>(execution_plan_.size());
  // first starts at steps, meaning never written; last starts at -1, meaning never read.
  std::vector<int> first(tensors_.size(), steps), last(tensors_.size(), -1);
  for (int s = 0; s < steps; ++s) {
    const TfLiteNode& node = nodes_[execution_plan_[s]].node;
    for (int k = 0; k < node.outputs->size; ++k) {
      const int o = node.outputs->data[k];
      first[o] = std::min(first[o], s);
      last[o] = std::max(last[o], s);
    }
    for (int k = 0; k < node.inputs->size; ++k) {
      // Later steps overwrite, so this ends as the last step reading the tensor.
      if (node.inputs->data[k] >= 0) last[node.inputs->data[k]] = s;
    }
  }
  for (int i : inputs_) first[i] = -1;
  for (int i : outputs_) last[i] = steps;
  std::vector<int> placed;
  std::vector<ArenaBuffer> buffers;
  for (size_t i = 0; i < tensors_.size(); ++i) {
    const TfLiteTensor& t = tensors_[i];
    if (t.allocation_type != kTfLiteArenaRw || !used[i]) continue;
    // A tensor read but never written holds data from before the run, so it lives from the start;
    // that includes graph inputs, set to -1 above.
    if (first[i] == steps) first[i] = -1;
    if (first[i] == -1) last[i] = steps;
    placed.push_back(static_cast<int>(i));
    // Example: a 100-byte tensor written at step 2 and last read at step 5 asks for RoundUp(164) =
    // 192 bytes alive over steps 2 to 5.
    buffers.push_back({RoundUp(t.bytes + kSlackBytes), first[i], last[i]});
  }
  const ArenaPlan plan = PlanArena(buffers, kAlignment);
  const size_t total = plan.total;
  if (total > kMaxArenaBytes) {
    error_reporter_->Report("The tensors need more than %zu bytes.",
                            kMaxArenaBytes);
    return kTfLiteError;
  }
  // The arena only grows; if it is big enough it is reused, though offsets may still move tensors
  // within it.
  if (total > arena_bytes_ || arena_ == nullptr) {
    std::free(arena_);
    arena_bytes_ = 0;
    // std::max keeps a zero-byte plan from asking for a zero-sized block.
    arena_ = std::aligned_alloc(kAlignment, std::max(total, kAlignment));
    if (arena_ == nullptr) {
      error_reporter_->Report("Failed to allocate %zu bytes for the tensors.",
                              total);
      return kTfLiteError;
    }
    arena_bytes_ = total;
  }
  for (size_t b = 0; b < placed.size(); ++b) {
    // plan.offsets follows the order of buffers, which matches placed.
    tensors_[placed[b]].data.raw = static_cast<char*>(arena_) + plan.offsets[b];
  }
  return kTfLiteOk;
}

bool Interpreter::FoldPad(int pad_node) {
  const Node& pad = nodes_[pad_node];
  // Only the builtin PAD with a data input and a paddings input qualifies.
  if (pad.registration.custom_name != nullptr ||
      pad.registration.builtin_code != BuiltinOperator_PAD ||
      pad.node.inputs->size != 2 || pad.node.outputs->size != 1) {
    return false;
  }
  const int in = pad.node.inputs->data[0];
  const int paddings_index = pad.node.inputs->data[1];
  const int out = pad.node.outputs->data[0];
  if (in < 0 || paddings_index < 0) return false;
  const TfLiteTensor& x = tensors_[in];
  const TfLiteTensor& y = tensors_[out];
  const TfLiteTensor& paddings = tensors_[paddings_index];
  // Folding drops the PAD, so input and output must agree in type and quantisation; the paddings
  // must be a constant int32 tensor of shape [4, 2].
  if ((x.type != kTfLiteUInt8 && x.type != kTfLiteFloat32) ||
      y.type != x.type || x.params.scale != y.params.scale ||
      x.params.zero_point != y.params.zero_point || x.dims->size != 4 ||
      paddings.allocation_type != kTfLiteMmapRo ||
      paddings.type != kTfLiteInt32 ||
      !TfLiteIntArrayEqualsArray(paddings.dims, 2, std::array{4, 2}.data())) {
    return false;
  }
  const int32_t* p = paddings.data.i32;
  // Rows are the four dimensions, before then after; batch and channel rows must be zero, so only
  // the two spatial rows may pad.
  if (p[0] != 0 || p[1] != 0 || p[6] != 0 || p[7] != 0) return false;
  for (int k = 2; k < 6; ++k) {
    // Each spatial amount must lie in 0 to 1 << 20.
    if (p[k] < 0 || p[k] > (1 << 20)) return false;
  }
  // A graph input or output must still be computed and visible, so it is never folded.
  if (std::find(outputs_.begin(), outputs_.end(), out) != outputs_.end() ||
      std::find(inputs_.begin(), inputs_.end(), out) != inputs_.end()) {
    return false;
  }
  // The one node that reads the padded tensor, as its data input.
  int consumer = -1;
  for (int n : execution_plan_) {
    const TfLiteIntArray* inputs = nodes_[n].node.inputs;
    for (int k = 0; k < inputs->size; ++k) {
      if (inputs->data[k] != out) continue;
      // A second reader, or a read at any slot other than 0, would still need the padded tensor.
      if (consumer != -1 || k != 0) return false;
      consumer = n;
    }
  }
  if (consumer == -1) return false;
  Node& conv = nodes_[consumer];
  const int32_t code = conv.registration.builtin_code;
  if (conv.registration.custom_name != nullptr ||
      conv.node.builtin_data == nullptr ||
      (code != BuiltinOperator_CONV_2D &&
       code != BuiltinOperator_DEPTHWISE_CONV_2D)) {
    return false;
  }
  TfLitePadding* padding;
  TfLiteFusedPadding* fused;
  if (code == BuiltinOperator_CONV_2D) {
    auto* params = static_cast<TfLiteConvParams*>(conv.node.builtin_data);
    padding = &params->padding;
    fused = &params->fused_padding;
  } else {
    auto* params =
        static_cast<TfLiteDepthwiseConvParams*>(conv.node.builtin_data);
    padding = &params->padding;
    fused = &params->fused_padding;
  }
  // The convolution must not pad on its own or already hold a fused padding, since the two would
  // combine.
  if (*padding != kTfLitePaddingValid || fused->top != 0 ||
      fused->bottom != 0 || fused->left != 0 || fused->right != 0) {
    return false;
  }
  *fused = {p[2], p[3], p[4], p[5]};
  conv.node.inputs->data[0] = in;
  return true;
}

void Interpreter::FoldPads() {
  std::vector<int> plan;
  for (int n : execution_plan_) {
    // Folded PADs stay in nodes_ (their kernels are still freed) but leave the plan, so PlanMemory
    // gives their output no memory.
    if (!FoldPad(n)) plan.push_back(n);
  }
  execution_plan_ = std::move(plan);
  pads_folded_ = true;
}

TfLiteStatus Interpreter::AllocateTensors() {
  // Nothing changed since the last successful call, so the plan still holds.
  if (invokable_) return kTfLiteOk;
  for (int i : inputs_) {
    // kTfLiteMemNone means the input's type and shape were never set.
    if (tensors_[i].allocation_type == kTfLiteMemNone) {
      error_reporter_->Report("Input tensor %d has no type and shape.", i);
      return kTfLiteError;
    }
  }
  // Folding comes before prepare, so each convolution is prepared with its fused padding and new
  // input.
  if (!pads_folded_) FoldPads();
  for (int i : execution_plan_) {
    Node& n = nodes_[i];
    for (int k = 0; k < n.node.outputs->size; ++k) {
      const int o = n.node.outputs->data[k];
      // Checked per node at this point because folding may have changed which nodes run.
      if (tensors_[o].allocation_type == kTfLiteMmapRo) {
        error_reporter_->Report("Node number %d (%s) writes constant tensor %d.",
                                i, OpName(n), o);
        return kTfLiteError;
      }
    }
    // Plan order lets each kernel see its producers' output shapes as they resize during prepare.
    if (n.registration.prepare != nullptr &&
        n.registration.prepare(&context_, &n.node) != kTfLiteOk) {
      error_reporter_->Report("Node number %d (%s) failed to prepare.", i,
                              OpName(n));
      invokable_ = false;
      return kTfLiteError;
    }
  }
  // Memory is planned after every prepare, once all output sizes are final.
  TF_LITE_ENSURE_STATUS(PlanMemory());
  invokable_ = true;
  return kTfLiteOk;
}

TfLiteStatus Interpreter::Invoke() {
  if (!invokable_) {
    error_reporter_->Report("Invoke called on model that is not ready.");
    return kTfLiteError;
  }
  for (int i : execution_plan_) {
    // Polled only between nodes; a running kernel is not interrupted.
    if (check_cancelled_func_ != nullptr &&
        check_cancelled_func_(cancellation_data_)) {
      error_reporter_->Report("Client requested cancel during Invoke()");
      return kTfLiteError;
    }
    Node& n = nodes_[i];
    const TfLiteStatus status = n.registration.invoke(&context_, &n.node);
    if (status != kTfLiteOk) {
      error_reporter_->Report("Node number %d (%s) failed to invoke.", i,
                              OpName(n));
      // A delegate's failure stays visible so callers can fall back.
      return status == kTfLiteDelegateError ? kTfLiteDelegateError
                                            : kTfLiteError;
    }
  }
  return kTfLiteOk;
}

TfLiteStatus Interpreter::SetNumThreads(int num_threads) {
  if (num_threads < -1) {
    error_reporter_->Report(
        "num_threads should be >= 0 or just -1 to let the runtime choose.");
    return kTfLiteError;
  }
  // -1, 0 and 1 all mean the calling thread, so no pool is kept.
  const int threads = num_threads <= 1 ? 1 : num_threads;
  if (threads == num_threads_) return kTfLiteOk;
  pthreadpool* pool = nullptr;
  // The new pool is created before the old one is destroyed, so a failure keeps the old pool and
  // count.
  if (threads > 1) {
    pool = pthreadpool_create(static_cast<size_t>(threads));
    if (pool == nullptr) {
      error_reporter_->Report("Failed to start %d threads.", threads);
      return kTfLiteError;
    }
  }
  if (threadpool_ != nullptr) pthreadpool_destroy(threadpool_);
  threadpool_ = pool;
  num_threads_ = threads;
  context_.recommended_num_threads = threads;
  return kTfLiteOk;
}

void Interpreter::SetCancellationFunction(void* data,
                                          bool (*check_cancelled_func)(void*)) {
  cancellation_data_ = data;
  check_cancelled_func_ = check_cancelled_func;
}

void Interpreter::SetAllowFp16PrecisionForFp32(bool allow) {
  context_.allow_fp32_relax_to_fp16 = allow;
}

TfLiteStatus Interpreter::ModifyGraphWithDelegate(TfLiteDelegate* delegate) {
  if (delegate == nullptr) {
    error_reporter_->Report("Null delegate.");
    return kTfLiteDelegateError;
  }
  if (delegate->Prepare != nullptr &&
      delegate->Prepare(&context_, delegate) != kTfLiteOk) {
    error_reporter_->Report(
        "Restored original execution plan after delegate application "
        "failure.");
    return kTfLiteDelegateError;
  }
  // Stored only; the interpreter does not own or destroy the delegate.
  delegates_.push_back(delegate);
  invokable_ = false;
  return kTfLiteOk;
}

TfLiteStatus Interpreter::RemoveAllDelegates() {
  delegates_.clear();
  invokable_ = false;
  return kTfLiteOk;
}

namespace internal {
pthreadpool* GetThreadpool(const TfLiteContext* context) {
  // Kernels reach the pool through the context's impl_ pointer, set in the constructor.
  return static_cast<const Interpreter*>(context->impl_)->threadpool();
}
}  // namespace internal

}  // namespace tflite
