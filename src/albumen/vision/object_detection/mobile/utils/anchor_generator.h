// SSD anchor lists, generated from anchor-generation options or from anchor
// layers. Anchors are centre-size boxes (y, x, h, w); every generator clears
// `anchors` first and appends one anchor per (cell, shape), rows outer,
// columns inner.
#ifndef ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_UTILS_ANCHOR_GENERATOR_H_
#define ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_UTILS_ANCHOR_GENERATOR_H_

#include <vector>

#include "absl/status/status.h"
#include "albumen/vision/human_sensing/proto/anchor_layers.pb.h"
#include "albumen/vision/object_detection/mobile/proto/anchor_generation_options.pb.h"
#include "albumen/vision/object_detection/mobile/proto/box_encodings.pb.h"

namespace mobile_ssd {

// Multi-scale anchors as fractions of the image size. Layer m of L has scale
// min + m (max - min) / (L - 1); layer 0 gives three shapes per cell, the
// others one per aspect ratio plus one at the geometric mean of this and the
// next scale. Fails when the strides and offsets differ in number, when
// fewer than two layers are given or when a size or stride is not positive.
absl::Status GenerateSsdAnchors(int image_width, int image_height,
                                int base_anchor_width, int base_anchor_height,
                                float min_scale, float max_scale,
                                const std::vector<float>& aspect_ratios,
                                const std::vector<int>& strides,
                                const std::vector<int>& offsets,
                                CenterSizeEncoding* anchors);

// The above with the image size equal to the base anchor size and each
// offset (stride + 1) / 2.
absl::Status GenerateSsdAnchors(int base_anchor_width, int base_anchor_height,
                                float min_scale, float max_scale,
                                const std::vector<float>& aspect_ratios,
                                const std::vector<int>& strides,
                                CenterSizeEncoding* anchors);

// The full form when the options give the image size, the short form when
// they give neither dimension; one dimension alone is an error.
absl::Status GenerateSsdAnchors(const AnchorGenerationOptions& options,
                                CenterSizeEncoding* anchors);

// Anchors of each layer's grid in pixels, or as fractions of the image when
// `normalize` is set. Fails when a layer has a zero stride or fewer aspect
// ratios than base sizes.
absl::Status GenerateSsdAnchors(int width, int height, bool normalize,
                                const human_sensing::AnchorLayers& layers,
                                CenterSizeEncoding* anchors);
absl::Status GenerateSsdAnchors(int width, int height,
                                const human_sensing::AnchorLayers& layers,
                                CenterSizeEncoding* anchors);

}  // namespace mobile_ssd

#endif  // ALBUMEN_VISION_OBJECT_DETECTION_MOBILE_UTILS_ANCHOR_GENERATOR_H_
