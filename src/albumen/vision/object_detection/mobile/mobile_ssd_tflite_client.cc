/*
 * Runs a single-input TensorFlow Lite SSD model and turns its output tensors into the float
 * buffers that the base client's post-processing reads. InitializeClient loads the model from
 * external files or an embedded table, then builds the interpreter through a factory that the
 * wrapper may call again on fallback. It then derives the input dims, loads anchors and the label
 * map, sizes the outputs and reads quantisation parameters; each step relies on fields set by the
 * steps before it. Inference fills the input according to inference_type_ (1 float, 2 uint8, 3
 * int8), invokes the model, and GatherOutputs copies or dequantises scores and location rows, with
 * outputs paired per layer: locations at even indices, scores at odd ones. SetInputDims and
 * SetBatchSize resize the tensors and mark the output layout for recomputation.
 */
#include "albumen/vision/object_detection/mobile/mobile_ssd_tflite_client.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

#include "absl/strings/str_cat.h"
#include "albumen/vision/object_detection/mobile/utils/anchor_generator.h"
#include "albumen/vision/object_detection/mobile/utils/score_scan.h"
#include "base/logging.h"
#include "tensorflow/lite/interpreter_builder.h"
#include "tensorflow/lite/kernels/register.h"
#include "util/task/status_macros.h"

namespace mobile_ssd {
namespace {

// Labels the model towards analytics receivers.
constexpr char kModelNamespace[] = "org.korvel.quillon.mobile_ssd";
// Passed together with the namespace to the interpreter wrapper's constructor.
constexpr int kEventType = 1;

// Elements of a tensor per batch element: the product of its dimensions
// after the first; -1 unless it has 3 or 4 dimensions.
int ElementsPerBatch(const TfLiteTensor* tensor) {
  // Example: a [1, 1917, 4] tensor gives 1917 * 4 = 7668, while a rank-2 tensor gives -1, which
  // ComputeOutputSizes reports as an error.
  const int rank = tensor->dims->size;
  if (rank != 3 && rank != 4) return -1;
  int count = 1;
  for (int d = 1; d < rank; ++d) count *= tensor->dims->data[d];
  return count;
}

// Product of every dimension, the first included; a tensor with no dimensions gives 1.
// NoPostProcessNoAnchors uses it to bound its reads.
int ElementCount(const TfLiteTensor* tensor) {
  int count = 1;
  for (int d = 0; d < tensor->dims->size; ++d) count *= tensor->dims->data[d];
  return count;
}

}  // namespace

// Only the wrapper is set up here; the interpreter itself is built later, in InitializeClient.
MobileSSDTfLiteClient::MobileSSDTfLiteClient()
    : interpreter_(kModelNamespace, kEventType) {}

MobileSSDTfLiteClient::~MobileSSDTfLiteClient() = default;

// `what` only names the file in the error message; the whole of `content` must parse into
// `message`.
absl::Status MobileSSDTfLiteClient::ParseFile(absl::string_view what,
                                              absl::string_view content,
                                              google::protobuf::MessageLite* message) {
  if (!message->ParseFromArray(content.data(), content.size())) {
    return absl::InvalidArgumentError(absl::StrCat("Failed to parse the ", what, "."));
  }
  return absl::OkStatus();
}

// Lends the input tensor's bytes so that a caller can write pixels straight into them. This is
// offered only for uint8 models with batch size 1, where FillInput then skips its copy. An empty
// span means there is no interpreter yet or the tensor is smaller than input_size_.
absl::Span<uint8_t> MobileSSDTfLiteClient::MutableInput() {
  tflite::Interpreter* interpreter = interpreter_.interpreter();
  if (inference_type_ != 2 || batch_size_ != 1 || interpreter == nullptr) return {};
  TfLiteTensor* input = interpreter->input_tensor(0);
  if (input == nullptr || input->data.raw == nullptr ||
      input->bytes < static_cast<size_t>(input_size_)) {
    return {};
  }
  return absl::MakeSpan(input->data.uint8, input_size_);
}

// Forwards to the wrapper, which holds the running interpreter.
void MobileSSDTfLiteClient::Cancel() { interpreter_.Cancel(); }

// Returning null makes InitializeClient fail with "Failed to load model" unless the external files
// name a model.
const EmbeddedFile* MobileSSDTfLiteClient::CreateModelFileTocUsingEmbeddedFlatBuffer() {
  LOG(ERROR) << "In generic MobileSSDTfLIteClient, model needs to be configured"
                " in options.external_files. If you need embedded model, use"
                " tflite_mobile_ssd_client_library BUILD rule instead.";
  return nullptr;
}

// Kept in op_resolver_ because the interpreter factory reads it on every build, fallbacks
// included.
std::unique_ptr<tflite::OpResolver> MobileSSDTfLiteClient::CreateOpResolver() {
  return std::make_unique<tflite::ops::builtin::BuiltinOpResolver>();
}

BoxCoder MobileSSDTfLiteClient::GetBoxCoder() { return BoxCoder(); }

// Needs a built interpreter. Both uint8 and int8 inputs count as quantised, which decides whether
// SetZeroPointsAndScaleFactors reads the output tensors' parameters.
bool MobileSSDTfLiteClient::IsQuantizedModel() const {
  const TfLiteType type = const_cast<acceleration::TfLiteInterpreterWrapper&>(interpreter_)
                              .interpreter()->input_tensor(0)->type;
  return type == kTfLiteUInt8 || type == kTfLiteInt8;
}

// Maps pixels onto [-1, 1] in FillInput's float path: 0 gives (0 - 127.5) / 127.5 = -1, and 255
// gives 1.
void MobileSSDTfLiteClient::SetImageNormalizationParams() {
  image_mean_ = 127.5f;
  image_std_ = 127.5f;
}

int MobileSSDTfLiteClient::GetNumberOfKeypoints() const {
  return options_.num_keypoints();
}

bool MobileSSDTfLiteClient::IsAgnosticMode() const { return agnostic_mode_; }

// The returned code is what FillInput and GatherOutputs switch on; 0 stands for a type that
// neither of them handles.
int MobileSSDTfLiteClient::ModelInferenceType() const {
  switch (const_cast<acceleration::TfLiteInterpreterWrapper&>(interpreter_)
              .interpreter()->input_tensor(0)->type) {
    case kTfLiteFloat32: return 1;
    case kTfLiteUInt8: return 2;
    case kTfLiteInt8: return 3;
    default: return 0;  // refused by InitializeInputDims
  }
}

// Content takes precedence over a name, and a name over a descriptor. Content is moved into
// `file`, and the options field is cleared afterwards, so the options no longer hold the bytes.
// Descriptor length and offset are copied only when they are set.
absl::Status MobileSSDTfLiteClient::GetFileHandlerFromExternalFiles(
    std::string* name, std::string* content,
    const ClientOptions::FileDescriptorMeta& descriptor, orvane::ExternalFile* file,
    std::unique_ptr<ExternalFileHandler>* handler) {
  if (!content->empty()) {
    *file->mutable_file_content() = std::move(*content);
    content->clear();
  } else if (!name->empty()) {
    file->set_file_name(*name);
  } else if (descriptor.has_fd()) {
    orvane::FileDescriptorMeta* meta = file->mutable_file_descriptor_meta();
    meta->set_fd(descriptor.fd());
    if (descriptor.has_length()) meta->set_length(descriptor.length());
    if (descriptor.has_offset()) meta->set_offset(descriptor.offset());
  } else {
    return absl::InvalidArgumentError(
        "All of `file_name`, `file_content` and `file_descriptor` are empty "
        "which is invalid.");
  }
  ASSIGN_OR_RETURN(*handler, ExternalFileHandler::CreateFromExternalFile(file));
  return absl::OkStatus();
}

// The order matters. The interpreter must exist before the input dims are read, the input dims
// before anchors are generated, and the anchors, label map and keypoint count before the output
// sizes are checked.
absl::Status MobileSSDTfLiteClient::InitializeClient(const ClientOptions& options) {
  RETURN_IF_ERROR(MobileSSDClient::InitializeClient(options));
  // Taken as mutable because GetFileHandlerFromExternalFiles moves the model content out of these
  // fields.
  ClientOptions::ExternalFiles* files = options_.mutable_external_files();
  if (options_.has_external_files() &&
      (files->has_model_file_name() || files->has_model_file_content() ||
       files->has_model_file_descriptor())) {
    RETURN_IF_ERROR(GetFileHandlerFromExternalFiles(
        files->mutable_model_file_name(), files->mutable_model_file_content(),
        files->model_file_descriptor(), &model_file_, &model_file_handler_));
    const absl::string_view bytes = model_file_handler_->GetFileContent();
    model_ = tflite::FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size());
  } else if (const EmbeddedFile* embedded = CreateModelFileTocUsingEmbeddedFlatBuffer()) {
    model_ = tflite::FlatBufferModel::BuildFromBuffer(embedded->data, embedded->size);
  }
  if (model_ == nullptr) return absl::InvalidArgumentError("Failed to load model");
  op_resolver_ = CreateOpResolver();
  interpreter_.SetModelIdForLogging(options_.mobile_ssd_client_name().empty()
                                        ? "MobileSSDTfLiteClient"
                                        : options_.mobile_ssd_client_name());
  // The factory captures `this` and reads model_ and op_resolver_, so both must stay alive for as
  // long as the wrapper may rebuild the interpreter.
  auto factory = [this](const acceleration::InterpreterCreationResources& resources,
                        std::unique_ptr<tflite::Interpreter>* interpreter) -> absl::Status {
    tflite::InterpreterBuilder builder(*model_, *op_resolver_);
    resources.ApplyTo(&builder);
    RET_CHECK(builder(interpreter) == kTfLiteOk);
    if (*interpreter == nullptr) {
      LOG(ERROR) << "Failed to build interpreter";
      return absl::InternalError("Failed to build interpreter");
    }
    // Applies the thread count and refuses models with other than exactly one input.
    if (!InitializeInterpreter(interpreter->get(), options_)) {
      LOG(ERROR) << "Failed to initialize interpreter";
      return absl::InternalError("Failed to initialize interpreter");
    }
    return absl::OkStatus();
  };
  RETURN_IF_ERROR(interpreter_.InitializeWithFallback(factory, options_.compute_settings()));
  // Reads height, width and depth from the built interpreter; GenerateAnchors depends on these
  // values, so this step must come before LoadAnchors.
  if (!InitializeInputDims()) {
    return absl::InvalidArgumentError("Failed to set input shape");
  }
  RETURN_IF_ERROR(LoadAnchors());
  RETURN_IF_ERROR(LoadLabelMap());
  RETURN_IF_ERROR(InitRestricts());
  agnostic_mode_ = options_.agnostic_mode();
  // Built after InitRestricts from restricted_class_indices_, so membership tests in
  // NoPostProcessNoAnchors see the final list.
  restricted_class_set_ = absl::flat_hash_set<int>(restricted_class_indices_.begin(),
                                                   restricted_class_indices_.end());
  // SetOutputDims and CheckOutputSizes read num_keypoints_, and FillInput and GatherOutputs read
  // inference_type_, so both must be set first.
  num_keypoints_ = GetNumberOfKeypoints();
  inference_type_ = ModelInferenceType();
  // When no anchors were loaded, SetOutputDims succeeds without doing any work.
  if (!SetOutputDims()) return absl::InvalidArgumentError("Cannot set up output dims.");
  SetImageNormalizationParams();
  normalize_output_coordinates_ = false;
  // Placed after SetOutputDims because it sizes its vectors by num_output_layers_.
  SetZeroPointsAndScaleFactors();
  RETURN_IF_ERROR(CheckPostProcessingOptions());
  LOG(INFO) << "Model initialized:"
            << " input_size: " << input_size_
            << ", output_locations_size: " << output_locations_size_
            << ", preprocessing mean value: " << image_mean_
            << ", preprocessing std value: " << image_std_
            << ", inference type: " << inference_type_;
  return absl::OkStatus();
}

// A thread count of zero or less leaves the interpreter's own default in place.
bool MobileSSDTfLiteClient::InitializeInterpreter(tflite::Interpreter* interpreter,
                                                  const ClientOptions& options) {
  if (options.num_threads() > 0) interpreter->SetNumThreads(options.num_threads());
  if (interpreter->inputs().size() != 1) {
    LOG(ERROR) << "Invalid number of interpreter inputs: " << interpreter->inputs().size();
    return false;
  }
  return true;
}

// The layout is taken as [batch, height, width, depth], and batch_size_ is used in place of the
// first dimension. Example: a 1x300x300x3 float input with batch 1 gives input_size_ 300 * 300 * 3
// = 270000.
bool MobileSSDTfLiteClient::InitializeInputDims() {
  const TfLiteTensor* input = interpreter_.interpreter()->input_tensor(0);
  if (input->type != kTfLiteFloat32 && input->type != kTfLiteUInt8 &&
      input->type != kTfLiteInt8) {
    LOG(ERROR) << "Unsupported tensor input type: " << input->type;
    return false;
  }
  if (input->dims->size != 4) {
    LOG(ERROR) << "Expected input tensor dimension size to be 4, got " << input->dims->size;
    return false;
  }
  input_height_ = input->dims->data[1];
  input_width_ = input->dims->data[2];
  input_depth_ = input->dims->data[3];
  input_size_ = input_height_ * input_width_ * input_depth_ * batch_size_;
  return true;
}

// Each output layer contributes a locations tensor and a scores tensor, so an odd count cannot be
// split into layers.
bool MobileSSDTfLiteClient::ComputeOutputLayerCount() {
  const int outputs = interpreter_.interpreter()->outputs().size();
  if (outputs == 0) {
    LOG(ERROR) << "Number of outputs cannot be zero.";
    return false;
  }
  if (outputs % 2 != 0) {
    LOG(ERROR) << "Number of outputs must be evenly divisible by 2. Actual "
                  "number of outputs: " << outputs;
    return false;
  }
  num_output_layers_ = outputs / 2;
  return true;
}

// Sums the per-layer sizes of one batch element. Example: location tensors [1,100,4] and [1,25,4]
// give per-layer sizes 400 and 100 and a total of 500. copy_locations later walks these per-layer
// sizes to find the tensor that holds a given index.
bool MobileSSDTfLiteClient::ComputeOutputSizes() {
  if (!ComputeOutputLayerCount()) return false;
  tflite::Interpreter* interpreter = interpreter_.interpreter();
  const TfLiteType input_type = interpreter->input_tensor(0)->type;
  // Reset before summing, so that recomputing after SetInputDims does not add to the old totals.
  output_locations_sizes_.assign(num_output_layers_, 0);
  output_scores_sizes_.assign(num_output_layers_, 0);
  output_locations_size_ = 0;
  output_scores_size_ = 0;
  for (int l = 0; l < num_output_layers_; ++l) {
    const TfLiteTensor* locations = interpreter->output_tensor(2 * l);
    const TfLiteTensor* scores = interpreter->output_tensor(2 * l + 1);
    // Outputs are read as the input's type; any other type is refused.
    for (const TfLiteTensor* output : {locations, scores}) {
      if (output->type != input_type) {
        LOG(ERROR) << "Output type " << output->type << " differs from the input type "
                   << input_type;
        return false;
      }
    }
    const int location_size = ElementsPerBatch(locations);
    if (location_size < 0) {
      LOG(ERROR) << "Expected location_tensor_size of 3 or 4, got " << locations->dims->size;
      return false;
    }
    const int score_size = ElementsPerBatch(scores);
    if (score_size < 0) {
      LOG(ERROR) << "Expected score_tensor_size of 3 or 4, got " << scores->dims->size;
      return false;
    }
    output_locations_sizes_[l] = location_size;
    output_scores_sizes_[l] = score_size;
    output_locations_size_ += location_size;
    output_scores_size_ += score_size;
  }
  return true;
}

// Example: 100 anchors with 2 keypoints need (4 + 4) * 100 = 800 location values. With 90 labels
// the model needs 100 * 91 score values, or 100 * 90 in agnostic mode.
bool MobileSSDTfLiteClient::CheckOutputSizes() {
  const int anchors = anchors_.y_size();
  const int expected_locations = (2 * num_keypoints_ + 4) * anchors;
  if (output_locations_size_ != expected_locations) {
    LOG(ERROR) << "The dimension of output_locations must be [num_anchors x 4]. Got "
               << output_locations_size_ << " but expected " << expected_locations;
    return false;
  }
  const int labels = labelmap_.item_size();
  const int expected_scores = anchors * (IsAgnosticMode() ? labels : labels + 1);
  if (output_scores_size_ != expected_scores) {
    LOG(ERROR) << "The dimension of output_scores is: [num_anchors x (num_classes + 1)] "
                  "if background class is included. [num_anchors x num_classes] if "
                  "background class is not included. Got "
               << output_scores_size_ << " but expected " << expected_scores
               << ". If the model has no background class, set agnostic_mode.";
    return false;
  }
  return true;
}

// Skipped when there are no anchors or nothing has changed. The flag is cleared only on success,
// so a failed layout is tried again on the next GatherOutputs.
bool MobileSSDTfLiteClient::SetOutputDims() {
  if (anchors_.y_size() == 0 || !output_dims_need_update_) return true;
  if (anchors_.x_size() != anchors_.y_size() || anchors_.h_size() != anchors_.y_size() ||
      anchors_.w_size() != anchors_.y_size()) {
    LOG(ERROR) << "The anchor lists differ in length.";
    return false;
  }
  if (!ComputeOutputSizes()) {
    LOG(ERROR) << "Failed to compute output size";
    return false;
  }
  // Given the agnostic mode, the keypoint count and this client's box coder once the sizes are
  // known, and before they are checked against the anchors and labels.
  InitParams(IsAgnosticMode(), num_keypoints_, GetBoxCoder());
  if (!CheckOutputSizes()) {
    LOG(ERROR) << "Check for output size failed";
    return false;
  }
  output_dims_need_update_ = false;
  return true;
}

// Float models keep the defaults of zero point 0 and scale 1. The loop bound also guards against
// an interpreter with fewer outputs than the layer count.
void MobileSSDTfLiteClient::SetZeroPointsAndScaleFactors() {
  output_location_zero_points_.assign(num_output_layers_, 0);
  output_location_scales_.assign(num_output_layers_, 1.0f);
  output_score_zero_points_.assign(num_output_layers_, 0);
  output_score_scales_.assign(num_output_layers_, 1.0f);
  if (!IsQuantizedModel()) return;
  tflite::Interpreter* interpreter = interpreter_.interpreter();
  for (int l = 0; l < num_output_layers_ &&
                  2 * l + 1 < static_cast<int>(interpreter->outputs().size());
       ++l) {
    const TfLiteQuantizationParams& locations = interpreter->output_tensor(2 * l)->params;
    const TfLiteQuantizationParams& scores = interpreter->output_tensor(2 * l + 1)->params;
    output_location_zero_points_[l] = locations.zero_point;
    output_location_scales_[l] = locations.scale;
    output_score_zero_points_[l] = scores.zero_point;
    output_score_scales_[l] = scores.scale;
  }
}

// Writes data into the input of the interpreter that the wrapper is invoking; the byte check
// accounts for 4-byte floats.
absl::Status MobileSSDTfLiteClient::FillInput(const uint8_t* data,
                                              tflite::Interpreter* interpreter) {
  TfLiteTensor* input = interpreter->input_tensor(0);
  if (input == nullptr || input->data.raw == nullptr) {
    return absl::InvalidArgumentError("Input tensor cannot be null for inference.");
  }
  const size_t element_size = inference_type_ == 1 ? sizeof(float) : 1;
  if (input->bytes < static_cast<size_t>(input_size_) * element_size) {
    return absl::InternalError("The input tensor is smaller than the input size.");
  }
  switch (inference_type_) {
    case 1: {
      float* out = input->data.f;
      const float inverse_std = 1.0f / image_std_;
      // Example: pixel 200 becomes (200 - 127.5) / 127.5, about 0.569.
      for (int i = 0; i < input_size_; ++i) out[i] = inverse_std * (data[i] - image_mean_);
      return absl::OkStatus();
    }
    case 2:
      // Pixels written into the lent input are in place already.
      if (data != input->data.uint8) std::memcpy(input->data.uint8, data, input_size_);
      return absl::OkStatus();
    case 3: {
      int8_t* out = input->data.int8;
      // Shifts unsigned pixels into the signed range: 0 becomes -128 and 255 becomes 127.
      for (int i = 0; i < input_size_; ++i) out[i] = static_cast<int8_t>(data[i] - 128);
      return absl::OkStatus();
    }
    default:
      return absl::InternalError("Unsupported inference type");
  }
}

// Copies the outputs of every batch element into output_scores_buffer_ and
// output_locations_buffer_ as floats.
absl::Status MobileSSDTfLiteClient::GatherOutputs() {
  if (!SetOutputDims()) return absl::InternalError("Cannot set up output dims.");
  // A model without anchors has nothing to gather; its outputs are read directly from the tensors.
  if (anchors_.y_size() == 0) return absl::OkStatus();
  if (inference_type_ < 1 || inference_type_ > 3) {
    return absl::InternalError("Unsupported inference type");
  }
  tflite::Interpreter* interpreter = interpreter_.interpreter();
  // Checked once for the whole layout, so that the copies below, row by row
  // for the locations, need no checks of their own.
  const size_t element_size = inference_type_ == 1 ? sizeof(float) : 1;
  // Each tensor must hold batch_size_ elements of its per-layer size.
  for (int l = 0; l < num_output_layers_; ++l) {
    for (const auto& [tensor, size] :
         {std::pair(interpreter->output_tensor(2 * l), output_locations_sizes_[l]),
          std::pair(interpreter->output_tensor(2 * l + 1), output_scores_sizes_[l])}) {
      if (tensor->data.raw == nullptr ||
          tensor->bytes < static_cast<size_t>(batch_size_) * size * element_size) {
        return absl::InternalError("An output tensor is smaller than its layout.");
      }
    }
  }
  // Copies `count` values of `tensor` from `offset` on, as floats.
  auto copy = [this](const TfLiteTensor* tensor, size_t offset, int count,
                     int zero_point, float scale, float* out) {
    switch (inference_type_) {
      case 1:
        std::memcpy(out, tensor->data.f + offset, count * sizeof(float));
        break;
      case 2:
        Dequantise(tensor->data.uint8 + offset, count, zero_point, scale, out);
        break;
      default:
        DequantisePlain(tensor->data.int8 + offset, count, zero_point, scale, out);
        break;
    }
  };
  // Copies the values [begin, begin + count) of batch element b's
  // concatenated locations to the same place in the locations buffer.
  auto copy_locations = [&](int b, int begin, int count) {
    float* const out = output_locations_buffer_.data() +
                       static_cast<size_t>(b) * output_locations_size_;
    int layer_begin = 0;
    for (int l = 0; l < num_output_layers_ && count > 0; ++l) {
      const int size = output_locations_sizes_[l];
      if (begin < layer_begin + size) {
        const int n = std::min(count, layer_begin + size - begin);
        // Within a layer tensor, batch elements lie one after another, each `size` values long.
        copy(interpreter->output_tensor(2 * l),
             static_cast<size_t>(b) * size + (begin - layer_begin), n,
             output_location_zero_points_[l], output_location_scales_[l], out + begin);
        begin += n;
        count -= n;
      }
      layer_begin += size;
    }
  };
  // Scores are always copied whole, with the layers concatenated for each batch element in turn.
  // They are needed before the candidate search that follows.
  float* scores_out = output_scores_buffer_.data();
  for (int b = 0; b < batch_size_; ++b) {
    for (int l = 0; l < num_output_layers_; ++l) {
      const int score_count = output_scores_sizes_[l];
      copy(interpreter->output_tensor(2 * l + 1), static_cast<size_t>(b) * score_count,
           score_count, output_score_zero_points_[l], output_score_scales_[l], scores_out);
      scores_out += score_count;
    }
  }
  // The locations make up most of the outputs; only the rows that
  // post-processing reads are copied.
  if (!DecodesCandidatesOnly()) {
    for (int b = 0; b < batch_size_; ++b) copy_locations(b, 0, output_locations_size_);
    return absl::OkStatus();
  }
  FindCandidatesInBuffer();
  for (int b = 0; b < batch_size_; ++b) {
    for (int i : CandidatesInBuffer(b)) {
      copy_locations(b, i * box_code_size_, box_code_size_);
    }
  }
  return absl::OkStatus();
}

// A null pointer is refused before the wrapper is invoked; the outputs are gathered only when
// invocation succeeds.
absl::Status MobileSSDTfLiteClient::Inference(const uint8_t* data) {
  if (data == nullptr) {
    LOG(ERROR) << "input_data cannot be null for inference.";
    return absl::InvalidArgumentError("input_data cannot be null for inference.");
  }
  RETURN_IF_ERROR(interpreter_.InvokeWithFallback(
      [this, data](tflite::Interpreter* interpreter) { return FillInput(data, interpreter); }));
  return GatherOutputs();
}

// Reads four float outputs: boxes as (ymin, xmin, ymax, xmax) per detection, class indices,
// scores, and a detection count in the first value of output 3.
absl::Status MobileSSDTfLiteClient::NoPostProcessNoAnchors(DetectionResults* detections) {
  tflite::Interpreter* interpreter = interpreter_.interpreter();
  if (interpreter->outputs().size() < 4) {
    return absl::InvalidArgumentError("A model without anchors needs four outputs.");
  }
  const TfLiteTensor* tensors[4];
  for (int i = 0; i < 4; ++i) {
    tensors[i] = interpreter->output_tensor(i);
    if (tensors[i]->type != kTfLiteFloat32 || tensors[i]->data.raw == nullptr) {
      return absl::InvalidArgumentError(
          absl::StrCat("Post-processing output ", i, " is not a float tensor."));
    }
  }
  const float* boxes = tensors[0]->data.f;
  const float* classes = tensors[1]->data.f;
  const float* scores = tensors[2]->data.f;
  // Taking the minimum keeps every index within all three tensors.
  const int available = std::min({ElementCount(tensors[0]) / 4, ElementCount(tensors[1]),
                                  ElementCount(tensors[2])});
  // Example: a reported 12.7 gives 12, clamped to `available`. A NaN or a negative count fails
  // `reported > 0` and gives 0.
  const float reported = ElementCount(tensors[3]) > 0 ? tensors[3]->data.f[0] : 0.0f;
  const int count = std::clamp(static_cast<int>(reported > 0 ? reported : 0), 0, available);
  // A max_detections of 0 means no limit beyond the count.
  const int limit = options_.max_detections() == 0 ? count : options_.max_detections();
  std::vector<int> order(count);
  std::iota(order.begin(), order.end(), 0);
  // The sort is stable, so equal scores keep the model's order.
  std::stable_sort(order.begin(), order.end(),
                   [scores](int a, int b) { return scores[a] > scores[b]; });
  int added = 0;
  for (int index : order) {
    if (added >= limit) break;
    // Because scores are sorted in descending order, every later score is below the threshold too.
    if (scores[index] < options_.score_threshold()) break;
    const int class_index = static_cast<int>(classes[index]);
    // A skipped class does not count toward the limit.
    if (!restricted_class_indices_.empty() && !restricted_class_set_.contains(class_index)) {
      continue;
    }
    Detection* detection = detections->add_detection();
    detection->add_score(scores[index]);
    detection->add_class_index(class_index);
    BoxCornerEncoding* box = detection->mutable_box();
    box->add_ymin(boxes[4 * index]);
    box->add_xmin(boxes[4 * index + 1]);
    box->add_ymax(boxes[4 * index + 2]);
    box->add_xmax(boxes[4 * index + 3]);
    ++added;
  }
  return absl::OkStatus();
}

// Explicit anchor layers take precedence; otherwise the generation options receive the current
// input size before anchors are generated.
absl::Status MobileSSDTfLiteClient::GenerateAnchors() {
  if (options_.has_anchor_layers()) {
    return GenerateSsdAnchors(input_width_, input_height_, options_.anchor_layers(), &anchors_);
  }
  AnchorGenerationOptions* generation = options_.mutable_anchor_generation_options();
  generation->set_image_width(input_width_);
  generation->set_image_height(input_height_);
  return GenerateSsdAnchors(*generation, &anchors_);
}

// The precedence is anchor options, then an anchor-layers file, then a fixed anchor file; with
// none of these, anchors_ stays empty.
absl::Status MobileSSDTfLiteClient::LoadAnchors() {
  if (options_.has_anchor_layers() || options_.has_anchor_generation_options()) {
    return GenerateAnchors();
  }
  if (!options_.has_external_files()) return absl::OkStatus();
  ClientOptions::ExternalFiles* files = options_.mutable_external_files();
  if (files->has_anchor_layers_file_name() || files->has_anchor_layers_file_content() ||
      files->has_anchor_layers_file_descriptor()) {
    RETURN_IF_ERROR(GetFileHandlerFromExternalFiles(
        files->mutable_anchor_layers_file_name(), files->mutable_anchor_layers_file_content(),
        files->anchor_layers_file_descriptor(), &anchor_layers_file_,
        &anchor_layers_file_handler_));
    // Parsed into options_.anchor_layers, so that later GenerateAnchors and CanRunAt calls see
    // has_anchor_layers.
    RETURN_IF_ERROR(ParseFile("anchor layers", anchor_layers_file_handler_->GetFileContent(),
                              options_.mutable_anchor_layers()));
    return GenerateAnchors();
  }
  if (files->has_anchor_file_name() || files->has_anchor_file_content() ||
      files->has_anchor_file_descriptor()) {
    RETURN_IF_ERROR(GetFileHandlerFromExternalFiles(
        files->mutable_anchor_file_name(), files->mutable_anchor_file_content(),
        files->anchor_file_descriptor(), &anchor_file_, &anchor_file_handler_));
    // Fixed anchors are parsed straight into anchors_; CanRunAt then accepts only the model's own
    // input size.
    return ParseFile("anchor file", anchor_file_handler_->GetFileContent(), &anchors_);
  }
  // With no anchors, SetOutputDims does nothing and GatherOutputs returns early.
  LOG(INFO) << "MobileSSDTfLiteClient: all of `external_files.anchor_file_*` and "
               "'external_files.anchor_layers_file_*` are empty, the tflite model is "
               "assumed to contain postprocessing op.";
  return absl::OkStatus();
}

// Whenever external files are present, a label map is required: GetFileHandlerFromExternalFiles
// fails when all three of its sources are empty.
absl::Status MobileSSDTfLiteClient::LoadLabelMap() {
  if (!options_.has_external_files()) return absl::OkStatus();
  ClientOptions::ExternalFiles* files = options_.mutable_external_files();
  RETURN_IF_ERROR(GetFileHandlerFromExternalFiles(
      files->mutable_label_map_file_name(), files->mutable_label_map_file_content(),
      files->label_map_file_descriptor(), &label_map_file_, &label_map_file_handler_));
  return ParseFile("label map", label_map_file_handler_->GetFileContent(), &labelmap_);
}

// Generated anchors can follow a new input size; fixed anchors fit only the size the model was
// loaded with.
bool MobileSSDTfLiteClient::CanRunAt(int width, int height) const {
  return (width == input_width_ && height == input_height_) ||
         options_.has_anchor_layers() || options_.has_anchor_generation_options();
}

// The new size and input_size_ are kept even when anchor generation or the resize fails, since
// both failures are only logged. The wrapper receives "width:height" as the key for this resize.
void MobileSSDTfLiteClient::SetInputDims(int width, int height) {
  if (width == input_width_ && height == input_height_) return;
  input_width_ = width;
  input_height_ = height;
  input_size_ = width * height * input_depth_ * batch_size_;
  output_dims_need_update_ = true;
  if (options_.has_anchor_layers() || options_.has_anchor_generation_options()) {
    if (absl::Status status = GenerateAnchors(); !status.ok()) {
      LOG(ERROR) << "Anchor generation failed: " << status.message();
    }
  }
  const absl::Status status = interpreter_.ResizeAndAllocateTensorsWithFallback(
      absl::StrCat(width, ":", height), [this](tflite::Interpreter* interpreter) {
        if (interpreter->ResizeInputTensor(
                interpreter->inputs()[0],
                {1, input_height_, input_width_, input_depth_}) != kTfLiteOk) {
          return absl::InternalError("Resize failed");
        }
        return absl::OkStatus();
      });
  if (!status.ok()) LOG(ERROR) << "Input resize failed: " << status.message();
}

// An Unimplemented status from the base class is tolerated. Every input's first dimension is then
// set to the batch size, with "height:width:depth:batch" as the key for this resize.
absl::Status MobileSSDTfLiteClient::SetBatchSize(int batch_size) {
  const absl::Status status = MobileSSDClient::SetBatchSize(batch_size);
  input_size_ = input_width_ * input_height_ * input_depth_ * batch_size;
  if (!status.ok() && !absl::IsUnimplemented(status)) return status;
  return interpreter_.ResizeAndAllocateTensorsWithFallback(
      absl::StrCat(input_height_, ":", input_width_, ":", input_depth_, ":", batch_size),
      [batch_size](tflite::Interpreter* interpreter) {
        for (int input : interpreter->inputs()) {
          std::vector<int> dims(interpreter->tensor(input)->dims->data,
                                interpreter->tensor(input)->dims->data +
                                    interpreter->tensor(input)->dims->size);
          if (!dims.empty()) dims[0] = batch_size;
          if (interpreter->ResizeInputTensor(input, dims) != kTfLiteOk) {
            return absl::InternalError("Unable to resize input for new batch size");
          }
        }
        return absl::OkStatus();
      });
}

// Makes this client available through the registration macro.
REGISTER_MOBILE_SSD_CLIENT(MobileSSDTfLiteClient);

}  // namespace mobile_ssd
