/*
 * Checks the SSD anchor generator on the options from EmbeddedPersonDetectorAnchorOptions and on a
 * small hand-built anchor-layer list. It covers anchor counts per layer, the first and last cell
 * of each layer, the first cell's shapes, the short form's defaults and the error status of
 * malformed options. The expected numbers treat the options' image as 320 high and 569 wide, so y
 * is a fraction of 320 and x a fraction of 569.
 */
#include "albumen/vision/object_detection/mobile/utils/anchor_generator.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "research/quillon/person/tensorflow/embedded_detector_options.h"

namespace mobile_ssd {
namespace {

using ::testing::HasSubstr;

AnchorGenerationOptions ModelOptions() { return EmbeddedPersonDetectorAnchorOptions(); }

TEST(GenerateSsdAnchorsTest, ModelLayersHaveTheirCellCounts) {
  CenterSizeEncoding anchors;
  ASSERT_TRUE(GenerateSsdAnchors(ModelOptions(), &anchors).ok());
  // 3648 is the sum of the six layer counts checked below: 2160 + 1080 + 270 + 90 + 36 + 12.
  ASSERT_EQ(anchors.y_size(), 3648);
  EXPECT_EQ(anchors.x_size(), 3648);
  EXPECT_EQ(anchors.h_size(), 3648);
  EXPECT_EQ(anchors.w_size(), 3648);
  // Layer starts: each layer's first anchor sits at the origin.
  struct Layer { int count; int stride; };
  int first = 0;
  // Each count is rows × columns × shapes per cell. Stride 16 gives 319 / 16 + 1 = 20 rows and 568
  // / 16 + 1 = 36 columns with 3 shapes, so 2160. Stride 32 gives 10 × 18 cells with 6 shapes, so
  // 1080.
  for (const Layer& l : {Layer{2160, 16}, Layer{1080, 32}, Layer{270, 64},
                         Layer{90, 128}, Layer{36, 256}, Layer{12, 512}}) {
    EXPECT_FLOAT_EQ(anchors.y(first), 0.0f) << l.stride;
    EXPECT_FLOAT_EQ(anchors.x(first), 0.0f) << l.stride;
    // The last anchor of the layer sits in the last cell.
    const int last = first + l.count - 1;
    // Integer division gives the last cell's row and column. For stride 64, 319 / 64 = 4, so y =
    // 256 / 320 = 0.8.
    EXPECT_FLOAT_EQ(anchors.y(last), l.stride * ((319 / l.stride)) / 320.0f) << l.stride;
    EXPECT_FLOAT_EQ(anchors.x(last), l.stride * ((568 / l.stride)) / 569.0f) << l.stride;
    first += l.count;
  }
}

TEST(GenerateSsdAnchorsTest, FirstAnchorsHaveTheLayerZeroShapes) {
  CenterSizeEncoding anchors;
  ASSERT_TRUE(GenerateSsdAnchors(ModelOptions(), &anchors).ok());
  struct Case { int index; float h; float w; };
  // Indices 1 and 2 are the same pair of sides swapped. Each width is a height scaled by 320 /
  // 569, as in case 0: 0.1 × 320 / 569 = 0.05624, and 0.28284 × 320 / 569 = 0.15907.
  for (const Case& c : {Case{0, 0.1f, 0.05624f}, Case{1, 0.14142f, 0.15907f},
                        Case{2, 0.28284f, 0.07953f}}) {
    EXPECT_NEAR(anchors.h(c.index), c.h, 1e-5) << c.index;
    EXPECT_NEAR(anchors.w(c.index), c.w, 1e-5) << c.index;
  }
  // Second cell of the first row: x = 16 / 569.
  EXPECT_FLOAT_EQ(anchors.x(3), 16.0f / 569.0f);
  // Index 3 is the second cell because layer 0 gives three shapes per cell.
  EXPECT_FLOAT_EQ(anchors.y(3), 0.0f);
  // Layer 1, first cell: aspect 1 gives a square of scale 0.35 of the base.
  EXPECT_NEAR(anchors.h(2160), 0.35f, 1e-6);
  // Index 2160 is the first anchor of layer 1, right after the 2160 anchors of layer 0.
  EXPECT_NEAR(anchors.w(2160), 0.35f * 320 / 569, 1e-6);
}

TEST(GenerateSsdAnchorsTest, ShortFormUsesBaseSizeAndHalfStrideOffsets) {
  AnchorGenerationOptions options = ModelOptions();
  options.clear_image_width();
  options.clear_image_height();
  options.clear_anchor_offsets();
  CenterSizeEncoding anchors;
  ASSERT_TRUE(GenerateSsdAnchors(options, &anchors).ok());
  // 320 x 320 image: 20 x 20 cells at stride 16, centred at 8 / 320.
  EXPECT_FLOAT_EQ(anchors.y(0), 8.0f / 320.0f);
  EXPECT_FLOAT_EQ(anchors.x(0), 8.0f / 320.0f);
  EXPECT_NEAR(anchors.w(0), 0.1f, 1e-6);
  // The offset (16 + 1) / 2 is 8 by integer division. A partly covered cell still counts, so 320 /
  // 128 = 2.5 gives 3 cells per side. The count is 20 × 20 cells of 3 shapes plus the later
  // layers' cells of 6 shapes each.
  EXPECT_EQ(anchors.y_size(), 20 * 20 * 3 + (10 * 10 + 5 * 5 + 3 * 3 + 2 * 2 + 1) * 6);
}

TEST(GenerateSsdAnchorsTest, BadOptionsAreErrors) {
  struct Case {
    const char* what;
    AnchorGenerationOptions options;
    const char* message;
  };
  std::vector<Case> cases;
  cases.push_back({"offsets", ModelOptions(), "The size of anchor strides (6) and anchor offsets (5) must be the same."});
  // Removing the last of six offsets leaves five, which the message reports next to the six
  // strides.
  cases.back().options.mutable_anchor_offsets()->RemoveLast();
  cases.push_back({"one dimension", ModelOptions(), "both image_width and image_height"});
  cases.back().options.clear_image_height();
  cases.push_back({"one layer", ModelOptions(), "At least two anchor layers"});
  cases.back().options.mutable_anchor_strides()->Truncate(1);
  cases.back().options.mutable_anchor_offsets()->Truncate(1);
  cases.push_back({"zero stride", ModelOptions(), "must be positive"});
  // Sets the third stride to 0 and leaves the first two positive.
  cases.back().options.set_anchor_strides(2, 0);
  for (const Case& c : cases) {
    CenterSizeEncoding anchors;
    absl::Status status = GenerateSsdAnchors(c.options, &anchors);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument) << c.what;
    EXPECT_THAT(status.message(), HasSubstr(c.message)) << c.what;
  }
}

TEST(GenerateSsdAnchorsTest, AnchorLayersInPixelsOrNormalised) {
  human_sensing::AnchorLayers layers;
  human_sensing::AnchorLayer* layer = layers.add_anchor_layer();
  layer->add_base_size(8);
  layer->add_aspect_ratio(4);
  layer->add_base_size(10);
  layer->add_aspect_ratio(1);
  layer->set_height_stride(10);
  layer->set_width_stride(20);
  layer->set_height_offset(5);
  layer->set_width_offset(10);
  CenterSizeEncoding pixels;
  // The 40-wide, 20-high image at width stride 20 and height stride 10 gives 2 columns and 2 rows.
  // Centres sit at offset + stride × index. Base size 8 with aspect 4 gives width 8 × 2 = 16 and
  // height 8 / 2 = 4.
  ASSERT_TRUE(GenerateSsdAnchors(40, 20, layers, &pixels).ok());
  // 2 rows x 2 columns x 2 shapes.
  ASSERT_EQ(pixels.y_size(), 8);
  EXPECT_FLOAT_EQ(pixels.y(0), 5);
  EXPECT_FLOAT_EQ(pixels.x(0), 10);
  EXPECT_FLOAT_EQ(pixels.w(0), 16);
  EXPECT_FLOAT_EQ(pixels.h(0), 4);
  EXPECT_FLOAT_EQ(pixels.x(2), 30);  // next column
  EXPECT_FLOAT_EQ(pixels.y(4), 15);  // next row
  CenterSizeEncoding normalised;
  ASSERT_TRUE(GenerateSsdAnchors(40, 20, true, layers, &normalised).ok());
  // Normalising divides y and h by 20 and x and w by 40: 5 / 20, 10 / 40, 16 / 40 and 4 / 20.
  EXPECT_FLOAT_EQ(normalised.y(0), 0.25f);
  EXPECT_FLOAT_EQ(normalised.x(0), 0.25f);
  EXPECT_FLOAT_EQ(normalised.w(0), 0.4f);
  EXPECT_FLOAT_EQ(normalised.h(0), 0.2f);

  // This leaves two base sizes and no aspect ratios, which must fail.
  layer->clear_aspect_ratio();
  EXPECT_EQ(GenerateSsdAnchors(40, 20, layers, &pixels).code(),
            absl::StatusCode::kInvalidArgument);
}

}  // namespace
}  // namespace mobile_ssd
