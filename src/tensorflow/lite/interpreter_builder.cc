/*
 * Turns a parsed flatbuffer model into a ready Interpreter for the model's first subgraph.
 * `operator()` first checks the output slot and the model. It then calls `BuildRegistrations`,
 * which fills `registrations_` and `builtin_codes_` as parallel tables indexed by operator-code
 * index. Next, `AddTensors` and `AddNodes` populate a fresh interpreter, and the inputs, outputs,
 * thread count and delegates are applied. `AddNodes` reads those tables by each operator's
 * `opcode_index`, so it depends on `BuildRegistrations` having run earlier in the same build. The
 * caller's slot receives the interpreter only after every step succeeds.
 */
#include "tensorflow/lite/interpreter_builder.h"

#include <algorithm>
#include <cstdlib>

#include "tensorflow/lite/core/api/flatbuffer_conversions.h"

namespace tflite {
namespace {

// An absent optional vector yields an empty result, so an operator or subgraph with no inputs or
// outputs still produces a valid index list.
std::vector<int> ToVector(const flatbuffers::Vector<int32_t>* v) {
  return v == nullptr ? std::vector<int>() : std::vector<int>(v->begin(), v->end());
}

// Takes whichever of the two code fields is larger, so a code set in only one of them is still
// found; for example, builtin_code 0 with deprecated_builtin_code 3 gives 3.
BuiltinOperator GetBuiltinCode(const OperatorCode* code) {
  return static_cast<BuiltinOperator>(
      std::max(static_cast<int32_t>(code->builtin_code()),
               static_cast<int32_t>(code->deprecated_builtin_code())));
}

}  // namespace

InterpreterBuilder::InterpreterBuilder(const FlatBufferModel& model,
                                       const OpResolver& op_resolver)
    : model_(model),
      op_resolver_(op_resolver),
      error_reporter_(model.error_reporter()) {}

// Accepts -1 and any non-negative count. The value is only stored here and takes effect at the
// next build.
TfLiteStatus InterpreterBuilder::SetNumThreads(int num_threads) {
  if (num_threads < -1) {
    error_reporter_->Report(
        "num_threads should be >= 0 or just -1 to let the runtime choose.");
    return kTfLiteError;
  }
  num_threads_ = num_threads;
  return kTfLiteOk;
}

// Delegates are kept in the order added and applied to every interpreter built afterwards; a null
// one is reported and dropped.
void InterpreterBuilder::AddDelegate(TfLiteDelegate* delegate) {
  if (delegate == nullptr) {
    error_reporter_->Report("Null delegate.");
    return;
  }
  delegates_.push_back(delegate);
}

// Clearing first keeps the tables parallel to the model's operator codes when one builder is used
// for several builds. The loop does not stop at a missing op, so every unresolved code is reported
// in one pass; its slot holds nullptr and the status becomes an error.
TfLiteStatus InterpreterBuilder::BuildRegistrations() {
  registrations_.clear();
  builtin_codes_.clear();
  const Model* model = model_.GetModel();
  // A model without operator codes leaves both tables empty and succeeds.
  if (model->operator_codes() == nullptr) return kTfLiteOk;
  TfLiteStatus status = kTfLiteOk;
  for (const OperatorCode* code : *model->operator_codes()) {
    const BuiltinOperator op = GetBuiltinCode(code);
    const TfLiteRegistration* registration = nullptr;
    if (op == BuiltinOperator_CUSTOM) {
      // A custom code with no name is looked up under the empty string.
      const char* name =
          code->custom_code() != nullptr ? code->custom_code()->c_str() : "";
      registration = op_resolver_.FindOp(name, code->version());
      if (registration == nullptr) {
        error_reporter_->Report("Didn't find custom op '%s' version '%d'.",
                                name, code->version());
      }
    } else {
      registration = op_resolver_.FindOp(op, code->version());
      if (registration == nullptr) {
        const char* name = EnumNameBuiltinOperator(op);
        // Uses the enum name when the lookup gives a non-empty one and otherwise reports the
        // numeric code.
        if (name != nullptr && *name != '\0') {
          error_reporter_->Report(
              "Didn't find op for builtin opcode '%s' version '%d'.", name,
              code->version());
        } else {
          error_reporter_->Report(
              "Didn't find op for builtin opcode %d version '%d'.",
              static_cast<int>(op), code->version());
        }
      }
    }
    if (registration == nullptr) status = kTfLiteError;
    registrations_.push_back(registration);
    builtin_codes_.push_back(op);
  }
  return status;
}

// Creates all tensor slots first and then configures slot i from model tensor i, so tensor indices
// used by operators and subgraph inputs and outputs stay valid. Only a single per-tensor scale and
// zero point are carried over.
TfLiteStatus InterpreterBuilder::AddTensors(const SubGraph* subgraph,
                                            Interpreter* interpreter) {
  if (subgraph->tensors() == nullptr) return kTfLiteOk;
  const auto* buffers = model_.GetModel()->buffers();
  TF_LITE_ENSURE_STATUS(
      interpreter->AddTensors(static_cast<int>(subgraph->tensors()->size())));
  for (unsigned i = 0; i < subgraph->tensors()->size(); ++i) {
    const Tensor* tensor = subgraph->tensors()->Get(i);
    TfLiteType type;
    TF_LITE_ENSURE_STATUS(
        ConvertTensorType(tensor->type(), &type, error_reporter_));
    TfLiteQuantizationParams quantization{0.0f, 0};
    if (const QuantizationParameters* q = tensor->quantization()) {
      // More than one scale means per-channel quantisation, which is refused outright rather than
      // reduced to one scale.
      if (q->scale() != nullptr && q->scale()->size() > 1) {
        error_reporter_->Report(
            "Tensor %u has per-channel quantisation, which is not supported.",
            i);
        return kTfLiteError;
      }
      if (q->scale() != nullptr && q->scale()->size() == 1) {
        quantization.scale = q->scale()->Get(0);
        // The zero point is read as int64 and range-checked before narrowing to int32. A missing
        // zero point, or one with a size other than 1, becomes 0.
        const int64_t zp = q->zero_point() != nullptr && q->zero_point()->size() == 1
                               ? q->zero_point()->Get(0)
                               : 0;
        if (zp < INT32_MIN || zp > INT32_MAX) {
          error_reporter_->Report("Tensor %u has zero point %lld out of range.",
                                  i, static_cast<long long>(zp));
          return kTfLiteError;
        }
        quantization.zero_point = static_cast<int32_t>(zp);
      }
    }
    if (tensor->is_variable()) {
      error_reporter_->Report("Tensor %u is a variable, which is not supported.",
                              i);
      return kTfLiteError;
    }
    const char* name = tensor->name() != nullptr ? tensor->name()->c_str() : "";
    const std::vector<int> dims = ToVector(tensor->shape());
    // A tensor is constant only when its buffer exists and holds a non-empty byte vector.
    // Otherwise it is read-write, and the interpreter allocates its storage.
    const Buffer* buffer =
        buffers != nullptr ? buffers->Get(tensor->buffer()) : nullptr;
    const bool constant = buffer != nullptr && buffer->data() != nullptr &&
                          buffer->data()->size() != 0;
    if (constant) {
      TF_LITE_ENSURE_STATUS(interpreter->SetTensorParametersReadOnly(
          i, type, name, dims, quantization,
          reinterpret_cast<const char*>(buffer->data()->data()),
          buffer->data()->size()));
    } else {
      TF_LITE_ENSURE_STATUS(interpreter->SetTensorParametersReadWrite(
          i, type, name, dims, quantization));
    }
  }
  return kTfLiteOk;
}

// Adds one node per operator, in model order. The node's builtin code and registration are looked
// up by its opcode_index in the tables built by `BuildRegistrations`.
TfLiteStatus InterpreterBuilder::AddNodes(const SubGraph* subgraph,
                                          Interpreter* interpreter) {
  if (subgraph->operators() == nullptr) return kTfLiteOk;
  for (const Operator* op : *subgraph->operators()) {
    const uint32_t index = op->opcode_index();
    const BuiltinOperator code = builtin_codes_[index];
    void* builtin_data = nullptr;
    if (ParseOpData(op, code, error_reporter_, &builtin_data) != kTfLiteOk) {
      // Releases whatever `ParseOpData` left in builtin_data before failing; when nothing was
      // allocated, free of a null pointer does nothing.
      std::free(builtin_data);
      return kTfLiteError;
    }
    const char* init_data = nullptr;
    size_t init_size = 0;
    // Only custom operators hand their raw custom_options bytes to the kernel as init data;
    // builtins pass their parsed builtin_data instead.
    if (code == BuiltinOperator_CUSTOM && op->custom_options() != nullptr) {
      init_data = reinterpret_cast<const char*>(op->custom_options()->data());
      init_size = op->custom_options()->size();
    }
    TF_LITE_ENSURE_STATUS(interpreter->AddNodeWithParameters(
        ToVector(op->inputs()), ToVector(op->outputs()), init_data, init_size,
        builtin_data, registrations_[index]));
  }
  return kTfLiteOk;
}

TfLiteStatus InterpreterBuilder::operator()(
    std::unique_ptr<Interpreter>* interpreter) {
  if (interpreter == nullptr) {
    error_reporter_->Report("Null output pointer passed to InterpreterBuilder.");
    return kTfLiteError;
  }
  // Resetting up front means every failure path below leaves the caller's slot null.
  interpreter->reset();
  if (!model_.initialized()) {
    error_reporter_->Report("The model is not initialized.");
    return kTfLiteError;
  }
  if (BuildRegistrations() != kTfLiteOk) {
    error_reporter_->Report("Registration failed.");
    return kTfLiteError;
  }
  // Only subgraph 0 is built; any further subgraphs in the model are ignored.
  const SubGraph* subgraph = model_.GetModel()->subgraphs()->Get(0);
  auto built = std::make_unique<Interpreter>(error_reporter_);
  // Short-circuit order matters: tensors must exist before nodes refer to them, and the first
  // failing step abandons the half-built interpreter.
  if (AddTensors(subgraph, built.get()) != kTfLiteOk ||
      AddNodes(subgraph, built.get()) != kTfLiteOk ||
      built->SetInputs(ToVector(subgraph->inputs())) != kTfLiteOk ||
      built->SetOutputs(ToVector(subgraph->outputs())) != kTfLiteOk ||
      built->SetNumThreads(num_threads_) != kTfLiteOk) {
    return kTfLiteError;
  }
  // Delegates run in the order added, after the thread count is set; the first refusal discards
  // the whole interpreter.
  for (TfLiteDelegate* delegate : delegates_) {
    if (built->ModifyGraphWithDelegate(delegate) != kTfLiteOk) {
      return kTfLiteError;
    }
  }
  *interpreter = std::move(built);
  return kTfLiteOk;
}

TfLiteStatus InterpreterBuilder::operator()(
    std::unique_ptr<Interpreter>* interpreter, int num_threads) {
  // The count is stored on the builder, so later calls without a count reuse it; an invalid count
  // returns before the slot is touched.
  TF_LITE_ENSURE_STATUS(SetNumThreads(num_threads));
  return (*this)(interpreter);
}

}  // namespace tflite
