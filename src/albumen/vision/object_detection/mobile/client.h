// An SSD client turns one image into detected boxes with class scores and
// keypoints. Clients are made by registered class name from
// mobile_ssd.ClientOptions and used by one thread at a time; Cancel may come
// from another thread where a client supports it.
#ifndef ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_CLIENT_H_
#define ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/types/span.h"
#include "albumen/vision/object_detection/mobile/proto/detections.pb.h"
#include "albumen/vision/object_detection/mobile/proto/mobile_ssd_client_options.pb.h"
#include "util/registration/registration.h"

namespace mobile_ssd {

class Client {
 public:
  // The initialised client registered under the options'
  // mobile_ssd_client_name, or null (with an ERROR log) when the name is not
  // registered or initialisation fails.
  static std::unique_ptr<Client> CreateFromOptions(const ClientOptions& options);

  virtual ~Client() = default;

  // Detects in an image of the given layout (rows of `bytes_per_row`, 1, 3
  // or 4 bytes per pixel), resizing the model input to width x height.
  virtual absl::Status Detect(const uint8_t* data, int width, int height,
                              int bytes_per_pixel, int bytes_per_row,
                              DetectionResults* results) = 0;
  virtual absl::Status Detect(const uint8_t* data, int width, int height,
                              DetectionResults* results) = 0;
  // `data` holds one packed image of the current input size.
  virtual absl::Status Detect(const uint8_t* data, DetectionResults* results) = 0;
  // `data` holds `batch_size` packed images, one result record each.
  virtual absl::Status BatchDetect(const uint8_t* data, int batch_size,
                                   absl::Span<DetectionResults*> results) = 0;
  // The model's own input bytes, lent to a caller that writes one packed
  // image of the current input size there and passes their address to
  // Detect, which then copies nothing. Empty when the client lends none (its
  // model does not take the bytes unchanged). Valid until the next call
  // other than Detect.
  virtual absl::Span<uint8_t> MutableInput() { return {}; }
  virtual void Cancel() = 0;
  virtual void SetInputDims(int width, int height) = 0;
  virtual int GetInputWidth() const = 0;
  virtual int GetInputHeight() const = 0;
  virtual int GetInputDepth() const = 0;
  virtual int GetNumberOfLabels() const = 0;
  // Empty for an index outside the label map.
  virtual std::string GetLabelDisplayName(int index) const = 0;
  virtual std::string GetLabelName(int index) const = 0;
  // -1 for an index outside the label map or an item without id.
  virtual int GetLabelId(int index) const = 0;
  // Append the label of every reported class to each detection.
  virtual void SetLabelDisplayNameInResults(DetectionResults* results) = 0;
  virtual void SetLabelNameInResults(DetectionResults* results) = 0;
  virtual absl::Status InitializeClient(const ClientOptions& options) = 0;
};

// Makes a new, uninitialised client of one registered class.
class ClientCreator {
 public:
  virtual ~ClientCreator() = default;
  virtual std::unique_ptr<Client> Create() const = 0;
};

template <typename T>
class ClientCreatorFor : public ClientCreator {
 public:
  std::unique_ptr<Client> Create() const override { return std::make_unique<T>(); }
};

}  // namespace mobile_ssd

// Registers client class `name` (unqualified, in namespace mobile_ssd) under
// its class name.
#define REGISTER_MOBILE_SSD_CLIENT(name)                                       \
  static const ::util_registration::StaticRegistrationToken                    \
      kv_mobile_ssd_client_registration_##name =                               \
          ::util_registration::internal::RegisterStatically<                   \
              ::mobile_ssd::Client>(#name, __FILE__,                           \
                                    static_cast<::mobile_ssd::ClientCreator*>( \
                                        new ::mobile_ssd::ClientCreatorFor<    \
                                            ::mobile_ssd::name>()))

#endif  // ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_CLIENT_H_
