// The SSD client that runs a TensorFlow Lite model: loads the model from the
// options' external files or from a subclass's embedded file, builds the
// interpreter through the interpreter wrapper, reads the input size and
// output layout from the model, and per inference copies the pixels into the
// input tensor and gathers the outputs as floats for the post-processing:
// every score, and the location rows that post-processing reads (only the
// candidates' unless it decodes every box, found once for both); the
// locations buffer's other rows keep older values.
// Models without anchors end in their own post-processing operation, whose
// four outputs are read directly. Registered as "MobileSSDTfLiteClient".
//
// Cancel may be called from any thread; everything else from one.
#ifndef ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_MOBILE_SSD_TFLITE_CLIENT_H_
#define ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_MOBILE_SSD_TFLITE_CLIENT_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "albumen/vision/object_detection/mobile/external_file_handler.h"
#include "albumen/vision/object_detection/mobile/mobile_ssd_client.h"
#include "albumen/vision/orvane/engines/proto/external_file.pb.h"
#include "intelligence/mobile_acceleration/support_library/tflite_interpreter_wrapper.h"
#include "tensorflow/lite/core/api/op_resolver.h"
#include "tensorflow/lite/interpreter.h"
#include "tensorflow/lite/model_builder.h"

namespace mobile_ssd {

// A file compiled into the library.
struct EmbeddedFile {
  const char* name;
  const char* data;
  uint64_t size;
  uint8_t md5[16];
};

class MobileSSDTfLiteClient : public MobileSSDClient {
 public:
  MobileSSDTfLiteClient();
  ~MobileSSDTfLiteClient() override;

  // The input tensor of a uint8 model with a batch of one.
  absl::Span<uint8_t> MutableInput() override;
  // Ends a running inference with CANCELLED.
  void Cancel() override;
  // Resizes the model input; the anchors are regenerated when the options
  // say how.
  void SetInputDims(int width, int height) override;
  absl::Status InitializeClient(const ClientOptions& options) override;

 protected:
  absl::Status SetBatchSize(int batch_size) override;
  absl::Status Inference(const uint8_t* data) override;
  absl::Status NoPostProcessNoAnchors(DetectionResults* detections) override;
  absl::Status LoadAnchors() override;
  absl::Status LoadLabelMap() override;

  // 1 float, 2 uint8, 3 int8, from the input tensor's type.
  virtual int ModelInferenceType() const;
  // The embedded model, or null (with an ERROR log) in this generic client.
  virtual const EmbeddedFile* CreateModelFileTocUsingEmbeddedFlatBuffer();
  virtual std::unique_ptr<tflite::OpResolver> CreateOpResolver();
  virtual bool InitializeInterpreter(tflite::Interpreter* interpreter,
                                     const ClientOptions& options);
  virtual bool ComputeOutputLayerCount();
  // Empty: the default centre-size coder.
  virtual BoxCoder GetBoxCoder();
  virtual bool IsQuantizedModel() const;
  virtual void SetImageNormalizationParams();
  virtual int GetNumberOfKeypoints() const;
  virtual bool IsAgnosticMode() const;

  // Parses `content` into `message`; fails when it does not parse.
  static absl::Status ParseFile(absl::string_view what, absl::string_view content,
                                google::protobuf::MessageLite* message);

 private:
  bool CanRunAt(int width, int height) const override;
  absl::Status GetFileHandlerFromExternalFiles(
      std::string* name, std::string* content,
      const ClientOptions::FileDescriptorMeta& descriptor,
      orvane::ExternalFile* file, std::unique_ptr<ExternalFileHandler>* handler);
  bool InitializeInputDims();
  bool SetOutputDims();
  bool ComputeOutputSizes();
  bool CheckOutputSizes();
  void SetZeroPointsAndScaleFactors();
  absl::Status FillInput(const uint8_t* data, tflite::Interpreter* interpreter);
  absl::Status GatherOutputs();
  absl::Status GenerateAnchors();

  orvane::ExternalFile model_file_;
  std::unique_ptr<ExternalFileHandler> model_file_handler_;
  std::unique_ptr<tflite::FlatBufferModel> model_;
  std::unique_ptr<tflite::OpResolver> op_resolver_;
  acceleration::TfLiteInterpreterWrapper interpreter_;
  bool output_dims_need_update_ = true;
  bool agnostic_mode_ = false;
  absl::flat_hash_set<int> restricted_class_set_;
  orvane::ExternalFile label_map_file_;
  orvane::ExternalFile anchor_layers_file_;
  orvane::ExternalFile anchor_file_;
  std::unique_ptr<ExternalFileHandler> label_map_file_handler_;
  std::unique_ptr<ExternalFileHandler> anchor_layers_file_handler_;
  std::unique_ptr<ExternalFileHandler> anchor_file_handler_;
};

}  // namespace mobile_ssd

#endif  // ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_MOBILE_SSD_TFLITE_CLIENT_H_
