/*
 * Builds SSD anchor boxes as centre-size encodings, appended field by field in y, x, h, w order.
 * The first overload lays a grid per layer with scales spaced linearly from min to max and writes
 * normalised coordinates. The two overloads after it only supply its image size and offsets, from
 * the base anchor size or from options. The anchor-layer overloads take explicit strides, offsets
 * and base sizes per layer, in pixels unless normalising. Within a layer anchors go row by row,
 * then column, then shape.
 */
#include "albumen/vision/object_detection/mobile/utils/anchor_generator.h"

#include <cmath>

#include "absl/strings/str_cat.h"

namespace mobile_ssd {
namespace {

// The square root of 2, which gives layer 0's second and third shapes width-to-height ratios of 2
// and 1/2 at the same area.
constexpr float kSqrt2 = 1.4142135f;

// Ceiling of a / b for positive operands: 569 and 16 give (569 + 15) / 16 = 36.
int CeilDiv(int a, int b) { return (a + b - 1) / b; }

// Callers hold shapes as (w, h), but this takes h before w to match the encoding's field order.
void AddAnchor(float y, float x, float h, float w, CenterSizeEncoding* anchors) {
  anchors->add_y(y);
  anchors->add_x(x);
  anchors->add_h(h);
  anchors->add_w(w);
}

}  // namespace

absl::Status GenerateSsdAnchors(int image_width, int image_height,
                                int base_anchor_width, int base_anchor_height,
                                float min_scale, float max_scale,
                                const std::vector<float>& aspect_ratios,
                                const std::vector<int>& strides,
                                const std::vector<int>& offsets,
                                CenterSizeEncoding* anchors) {
  if (strides.size() != offsets.size()) {
    return absl::InvalidArgumentError(
        absl::StrCat("The size of anchor strides (", strides.size(),
                     ") and anchor offsets (", offsets.size(),
                     ") must be the same."));
  }
  const int num_layers = strides.size();
  // At least two layers keep the divisor num_layers - 1 in the scale formula nonzero.
  if (num_layers < 2) {
    return absl::InvalidArgumentError(absl::StrCat(
        "At least two anchor layers are needed, got ", num_layers, "."));
  }
  if (image_width <= 0 || image_height <= 0) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Invalid anchor image size ", image_width, "x", image_height, "."));
  }
  for (int stride : strides) {
    if (stride <= 0) {
      return absl::InvalidArgumentError(
          absl::StrCat("Anchor strides must be positive, got ", stride, "."));
    }
  }
  // Cleared only after every check passes, so a rejected call leaves `anchors` unchanged.
  anchors->Clear();

  std::vector<float> scales(num_layers);
  for (int m = 0; m < num_layers; ++m) {
    // Linear from min_scale at layer 0 to max_scale at the last; for example 0.2 to 0.95 over 6
    // layers gives 0.2, 0.35, 0.5, 0.65, 0.8, 0.95.
    scales[m] = static_cast<float>(m) * (max_scale - min_scale) /
                    static_cast<float>(num_layers - 1) +
                min_scale;
  }
  // Base anchor size as a fraction of the image, so every width and height below is normalised.
  const float bw = static_cast<float>(base_anchor_width) /
                   static_cast<float>(image_width);
  const float bh = static_cast<float>(base_anchor_height) /
                   static_cast<float>(image_height);

  for (int m = 0; m < num_layers; ++m) {
    const int stride = strides[m];
    const int offset = offsets[m];
    const float scale = scales[m];
    const float next = m + 1 < num_layers ? scales[m + 1] : 1.0f;
    // Geometric mean of this scale and the next; the last layer pairs with 1.0, so a scale of 0.95
    // gives sqrt(0.95), about 0.975.
    const float interp = std::sqrt(scale * next);
    // (w, h) of each anchor in a cell.
    std::vector<std::pair<float, float>> shapes;
    if (m == 0) {
      // Layer 0 always has these three shapes and ignores aspect_ratios: a box a tenth of the base
      // size, then the ratio-2 and ratio-1/2 shapes at this layer's scale.
      shapes = {{static_cast<float>(static_cast<double>(bw) * 0.1),
                 static_cast<float>(static_cast<double>(bh) * 0.1)},
                {bw * scale * kSqrt2, bh * scale / kSqrt2},
                {bw * scale / kSqrt2, bh * scale * kSqrt2}};
    } else {
      for (float aspect : aspect_ratios) {
        const float root = std::sqrt(aspect);
        // An aspect ratio a gives w / h = a * bw / bh while keeping the area at scale squared
        // times bw * bh.
        shapes.emplace_back(root * bw * scale, bh * scale / root);
      }
      // One more square-ish shape at the interpolated scale, so each later layer has
      // aspect_ratios.size() + 1 shapes per cell.
      shapes.emplace_back(bw * interp, bh * interp);
    }
    const int rows = CeilDiv(image_height, stride);
    const int cols = CeilDiv(image_width, stride);
    for (int i = 0; i < rows; ++i) {
      // Cell centres in normalised units: offset 8, stride 16 and height 320 put the first row at
      // 8 / 320 = 0.025.
      const float y = static_cast<float>(offset + stride * i) /
                      static_cast<float>(image_height);
      for (int j = 0; j < cols; ++j) {
        const float x = static_cast<float>(offset + stride * j) /
                        static_cast<float>(image_width);
        for (const auto& [w, h] : shapes) AddAnchor(y, x, h, w, anchors);
      }
    }
  }
  return absl::OkStatus();
}

absl::Status GenerateSsdAnchors(int base_anchor_width, int base_anchor_height,
                                float min_scale, float max_scale,
                                const std::vector<float>& aspect_ratios,
                                const std::vector<int>& strides,
                                CenterSizeEncoding* anchors) {
  std::vector<int> offsets;
  offsets.reserve(strides.size());
  // Offsets are half the stride rounded up: stride 16 gives 8 and stride 15 gives 8.
  for (int stride : strides) offsets.push_back((stride + 1) / 2);
  // The base anchor size doubles as the image size, so a base anchor spans the whole normalised
  // image.
  return GenerateSsdAnchors(base_anchor_width, base_anchor_height,
                            base_anchor_width, base_anchor_height, min_scale,
                            max_scale, aspect_ratios, strides, offsets,
                            anchors);
}

absl::Status GenerateSsdAnchors(const AnchorGenerationOptions& options,
                                CenterSizeEncoding* anchors) {
  // Both sizes or neither: only with both are anchor_offsets used; otherwise offsets are derived
  // from the strides.
  if (options.has_image_width() != options.has_image_height()) {
    return absl::InvalidArgumentError(
        "Anchor generation options must set both image_width and "
        "image_height, or neither.");
  }
  const std::vector<float> aspect_ratios(options.anchor_aspect_ratios().begin(),
                                         options.anchor_aspect_ratios().end());
  const std::vector<int> strides(options.anchor_strides().begin(),
                                 options.anchor_strides().end());
  if (!options.has_image_width()) {
    return GenerateSsdAnchors(
        options.base_anchor_width(), options.base_anchor_height(),
        options.min_anchor_scale(), options.max_anchor_scale(), aspect_ratios,
        strides, anchors);
  }
  const std::vector<int> offsets(options.anchor_offsets().begin(),
                                 options.anchor_offsets().end());
  return GenerateSsdAnchors(
      options.image_width(), options.image_height(),
      options.base_anchor_width(), options.base_anchor_height(),
      options.min_anchor_scale(), options.max_anchor_scale(), aspect_ratios,
      strides, offsets, anchors);
}

// Each layer's k-th base size pairs with its k-th aspect ratio; coordinates are in pixels unless
// `normalize` divides them by the image size.
absl::Status GenerateSsdAnchors(int width, int height, bool normalize,
                                const human_sensing::AnchorLayers& layers,
                                CenterSizeEncoding* anchors) {
  anchors->Clear();
  for (const human_sensing::AnchorLayer& layer : layers.anchor_layer()) {
    // A zero stride would divide by zero in CeilDiv below.
    if (layer.height_stride() == 0 || layer.width_stride() == 0) {
      return absl::InvalidArgumentError("Anchor layer strides must be positive.");
    }
    // Every base size needs an aspect ratio; aspect ratios beyond the base-size count are never
    // read.
    if (layer.aspect_ratio_size() < layer.base_size_size()) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Anchor layer has ", layer.base_size_size(), " base sizes but only ",
          layer.aspect_ratio_size(), " aspect ratios."));
    }
    const int rows = CeilDiv(height, layer.height_stride());
    const int cols = CeilDiv(width, layer.width_stride());
    for (int i = 0; i < rows; ++i) {
      for (int j = 0; j < cols; ++j) {
        for (int k = 0; k < layer.base_size_size(); ++k) {
          // w = base * sqrt(a) and h = base / sqrt(a), so w / h = a and w * h = base squared: base
          // 32 with ratio 4 gives 64 x 16.
          const float root = std::sqrt(layer.aspect_ratio(k));
          float y = layer.height_offset() + layer.height_stride() * i;
          float x = layer.width_offset() + layer.width_stride() * j;
          float w = layer.base_size(k) * root;
          float h = layer.base_size(k) / root;
          if (normalize) {
            y /= height;
            h /= height;
            x /= width;
            w /= width;
          }
          AddAnchor(y, x, h, w, anchors);
        }
      }
    }
  }
  return absl::OkStatus();
}

absl::Status GenerateSsdAnchors(int width, int height,
                                const human_sensing::AnchorLayers& layers,
                                CenterSizeEncoding* anchors) {
  // Pixel-unit anchors, without normalisation.
  return GenerateSsdAnchors(width, height, /*normalize=*/false, layers, anchors);
}

}  // namespace mobile_ssd
