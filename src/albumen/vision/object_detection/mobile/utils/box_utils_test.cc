/*
 * Exercises the box helpers from box_utils.h on small hand-made box sets. It covers overlap (IOU)
 * values, single-class suppression with its threshold, tie and limit rules, and weighted
 * suppression that records and averages suppressed neighbours. It also covers the multi-class
 * variants with their class ordering, and box decoding and normalisation. Every box set is built
 * with MakeBoxes, and each expected output is worked out by hand from those corners.
 */
#include "albumen/vision/object_detection/mobile/utils/box_utils.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace mobile_ssd {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::Pointwise;

// Corners in the same order MakeBoxes appends them: ymin, xmin, ymax, xmax.
struct Box { float ymin, xmin, ymax, xmax; };

// Appends each box's four corners to the encoding's parallel fields, so box i is entry i of ymin,
// xmin, ymax and xmax.
BoxCornerEncoding MakeBoxes(const std::vector<Box>& list) {
  BoxCornerEncoding boxes;
  for (const Box& b : list) {
    boxes.add_ymin(b.ymin);
    boxes.add_xmin(b.xmin);
    boxes.add_ymax(b.ymax);
    boxes.add_xmax(b.xmax);
  }
  return boxes;
}

// Two unit-height boxes whose overlap is exactly 0.3: widths 1 and the
// intersection i solve i / (2 - i) = 0.3, i = 6 / 13.
BoxCornerEncoding BoxesWithOverlap03() {
  // The second box moves right by 7/13, which leaves an overlap of width 6/13 and a union of
  // 20/13, so IOU = 6/20 = 0.3.
  const float shift = 1.0f - 6.0f / 13.0f;
  return MakeBoxes({{0, 0, 1, 1}, {0, shift, 1, 1 + shift}});
}

TEST(ComputeIOUTest, Table) {
  // Boxes 0 and 1 each have area 4 and share a 1x1 square, so IOU = 1 / (4 + 4 - 1) = 1/7. Box 3
  // has zero width, so it scores 0 in either argument order. Box 4 repeats box 0, giving IOU 1.
  const BoxCornerEncoding boxes =
      MakeBoxes({{0, 0, 2, 2}, {1, 1, 3, 3}, {5, 5, 6, 6}, {0, 0, 2, 0}, {0, 0, 2, 2}});
  struct Case { int i, j; float want; };
  for (const Case& c : {Case{0, 1, 1.0f / 7}, Case{0, 2, 0}, Case{0, 4, 1},
                        Case{0, 3, 0}, Case{3, 0, 0}}) {
    EXPECT_FLOAT_EQ(ComputeIOU(boxes, c.i, c.j), c.want) << c.i << "," << c.j;
  }
}

TEST(NonMaxSuppressionTest, OverlapThresholdIsExclusive) {
  const BoxCornerEncoding boxes = BoxesWithOverlap03();
  ASSERT_NEAR(ComputeIOU(boxes, 0, 1), 0.3f, 1e-6);
  struct Case { float iou_threshold; std::vector<int> want; };
  // The threshold is the computed overlap rather than the literal 0.3f, so the equality case does
  // not depend on rounding.
  const float overlap = ComputeIOU(boxes, 0, 1);
  // A threshold equal to the overlap keeps both boxes, so a box is suppressed only when its IOU is
  // strictly greater than the threshold.
  for (const Case& c : {Case{overlap, {0, 1}}, Case{overlap - 1e-4f, {0}},
                        Case{0.2999f, {0}}}) {
    std::vector<int> selected;
    NonMaxSuppression(boxes, {0.9f, 0.8f}, 10, 0.0f, c.iou_threshold, &selected);
    EXPECT_EQ(selected, c.want) << c.iou_threshold;
  }
}

TEST(NonMaxSuppressionTest, ThresholdTiesAndLimit) {
  // Far-apart boxes: nothing overlaps.
  const BoxCornerEncoding boxes =
      MakeBoxes({{0, 0, 1, 1}, {2, 2, 3, 3}, {4, 4, 5, 5}, {6, 6, 7, 7}});
  struct Case {
    const char* what;
    std::vector<float> scores;
    int max_detection;
    float score_threshold;
    std::vector<int> want;
  };
  for (const Case& c : {
           // In the first case 0.2 is below 0.4 and dropped while 0.4 is kept, so a candidate
           // needs score >= threshold. In the last case -0.6 falls below -0.5 and the rest come
           // out by score: -0.1, -0.4, -0.5.
           Case{"score equal to threshold is a candidate", {0.5f, 0.4f, 0.2f, 0.6f}, 10, 0.4f, {3, 0, 1}},
           Case{"equal scores in index order", {0.5f, 0.7f, 0.5f, 0.5f}, 10, 0.0f, {1, 0, 2, 3}},
           Case{"max detection 1 stops after the first", {0.1f, 0.2f, 0.3f, 0.4f}, 1, 0.0f, {3}},
           Case{"no candidate", {0.1f, 0.2f, 0.3f, 0.4f}, 5, 0.5f, {}},
           Case{"negative scores above a negative threshold", {-0.4f, -0.6f, -0.1f, -0.5f}, 10, -0.5f, {2, 0, 3}},
       }) {
    // Seeded with a stray entry to show the output is replaced, not appended to.
    std::vector<int> selected = {99};
    NonMaxSuppression(boxes, c.scores, c.max_detection, c.score_threshold, 0.3f, &selected);
    EXPECT_EQ(selected, c.want) << c.what;
  }
}

TEST(NonMaxSuppressionTest, ManyEqualScoresKeepTheirIndexOrder) {
  // Enough far-apart boxes for a sort that does not keep order to mix them,
  // in a walk that fits on the stack and in one that does not.
  for (int count : {100, 300}) {
    std::vector<Box> list;
    std::vector<float> scores;
    std::vector<int> high, low;
    for (int i = 0; i < count; ++i) {
      // Boxes are stacked two units apart vertically, so no pair overlaps.
      list.push_back({2.0f * i, 0, 2.0f * i + 1, 1});
      scores.push_back(i % 3 == 0 ? 0.5f : 0.25f);
      (i % 3 == 0 ? high : low).push_back(i);
    }
    // Expected order: every 0.5 score by index, then every 0.25 score by index. For count 100 that
    // is 34 high and 66 low indices, and max_detection equals count, so none is cut.
    std::vector<int> want = high;
    want.insert(want.end(), low.begin(), low.end());
    std::vector<int> selected;
    NonMaxSuppression(MakeBoxes(list), scores, count, 0.0f, 0.3f, &selected);
    EXPECT_EQ(selected, want) << count;
  }
}

TEST(NonMaxSuppressionTest, ZeroWidthBoxIsNeverSuppressed) {
  // The second box is a vertical line inside the first, so its IOU is 0 and even a 0.01 threshold
  // keeps it.
  const BoxCornerEncoding boxes = MakeBoxes({{0, 0, 1, 1}, {0, 0.5f, 1, 0.5f}});
  std::vector<int> selected;
  NonMaxSuppression(boxes, {0.9f, 0.8f}, 10, 0.0f, 0.01f, &selected);
  EXPECT_THAT(selected, ElementsAre(0, 1));
}

TEST(NonMaxSuppressionWeightedTest, ListsRemovedBoxesAndAverages) {
  // Boxes 0 and 1 share a width of 0.9 over a union of 1.1, giving IOU about 0.82, which is above
  // 0.3; box 2 is far off.
  const BoxCornerEncoding boxes =
      MakeBoxes({{0, 0, 1, 1}, {0, 0.1f, 1, 1.1f}, {5, 5, 6, 6}});
  std::vector<int> selected;
  std::map<int, std::vector<std::pair<int, float>>> neighbors;
  NonMaxSuppressionWeighted(boxes, {0.9f, 0.8f, 0.7f}, 10, 0.0f, 0.3f, &selected, &neighbors);
  EXPECT_THAT(selected, ElementsAre(0, 2));
  // Box 1 is listed under the box that suppressed it, together with their IOU; kept box 2 gets an
  // empty list.
  ASSERT_EQ(neighbors[0].size(), 1u);
  const float iou = ComputeIOU(boxes, 0, 1);
  EXPECT_EQ(neighbors[0][0].first, 1);
  EXPECT_FLOAT_EQ(neighbors[0][0].second, iou);
  EXPECT_TRUE(neighbors[2].empty());

  BoxCornerEncoding averaged;
  // The average weighs the kept box by 1 and each neighbour by its IOU; both boxes have ymax 1, so
  // ymax stays 1.
  UpdateWeightedBox(boxes, 0, neighbors[0], 0, &averaged);
  EXPECT_FLOAT_EQ(averaged.xmin(0), (0 + iou * 0.1f) / (1 + iou));
  EXPECT_FLOAT_EQ(averaged.xmax(0), (1 + iou * 1.1f) / (1 + iou));
  EXPECT_FLOAT_EQ(averaged.ymax(0), 1);
}

TEST(NonMaxSuppressionWeightedTest, LastKeptBoxStillAbsorbsItsNeighbours) {
  const BoxCornerEncoding boxes = MakeBoxes({{0, 0, 1, 1}, {0, 0.1f, 1, 1.1f}});
  std::vector<int> selected;
  std::map<int, std::vector<std::pair<int, float>>> neighbors;
  // max_detection 1 ends selection after box 0, yet box 1 still appears among its neighbours.
  NonMaxSuppressionWeighted(boxes, {0.9f, 0.8f}, 1, 0.0f, 0.3f, &selected, &neighbors);
  EXPECT_THAT(selected, ElementsAre(0));
  EXPECT_EQ(neighbors[0].size(), 1u);
}

// Three boxes with three score columns; the first column is the background.
struct MultiClassFixture {
  // Boxes 0 and 1 overlap with IOU 0.95 / 1.05, about 0.90; box 2 overlaps neither.
  BoxCornerEncoding boxes = MakeBoxes({{0, 0, 1, 1}, {0, 0.05f, 1, 1.05f}, {3, 3, 4, 4}});
  std::vector<float> scores = {
      0.99f, 0.2f, 0.9f,   // box 0: class 1 best
      0.99f, 0.8f, 0.85f,  // box 1: overlaps box 0
      0.99f, 0.7f, 0.1f,   // box 2: class 0 best
  };
};

TEST(NonMaxSuppressionMultiClassFastTest, BackgroundIsSkippedAndClassesSorted) {
  MultiClassFixture f;
  DetectionResults results;
  // Two classes with three score columns per box, so column 0 is treated as background. The fifth
  // argument, 2 here and 1 below, matches the number of classes each detection lists.
  NonMaxSuppressionMultiClassFast(f.boxes, f.scores, 2, 10, 2, 0.0f, 0.3f, &results);
  // Box 0 wins with its best score of 0.9. Box 1, best 0.85, overlaps it and is dropped, and box 2
  // follows with best 0.7. Each detection lists its classes by descending score, without the
  // background.
  ASSERT_EQ(results.detection_size(), 2);
  EXPECT_THAT(results.detection(0).class_index(), ElementsAre(1, 0));
  EXPECT_THAT(results.detection(0).score(), ElementsAre(0.9f, 0.2f));
  EXPECT_THAT(results.detection(1).class_index(), ElementsAre(0, 1));
  EXPECT_FLOAT_EQ(results.detection(1).box().ymin(0), 3);

  // With two scores per box there is no background column.
  std::vector<float> no_background = {0.2f, 0.9f, 0.8f, 0.85f, 0.7f, 0.1f};
  // The same results object is passed again and ends with two detections, so the call replaces
  // earlier contents.
  NonMaxSuppressionMultiClassFast(f.boxes, no_background, 2, 10, 1, 0.0f, 0.3f, &results);
  ASSERT_EQ(results.detection_size(), 2);
  EXPECT_THAT(results.detection(0).class_index(), ElementsAre(1));
  EXPECT_THAT(results.detection(1).score(), ElementsAre(0.7f));
}

TEST(NonMaxSuppressionMultiClassFastTest, ClassTiesGoToTheLowerClass) {
  const BoxCornerEncoding boxes = MakeBoxes({{0, 0, 1, 1}});
  DetectionResults results;
  // Four columns for three classes, so column 0 is background; the three equal 0.5 scores list
  // their classes in ascending order.
  NonMaxSuppressionMultiClassFast(boxes, {0.0f, 0.5f, 0.5f, 0.5f}, 3, 10, 3, 0.0f, 0.3f, &results);
  ASSERT_EQ(results.detection_size(), 1);
  EXPECT_THAT(results.detection(0).class_index(), ElementsAre(0, 1, 2));
}

TEST(NonMaxSuppressionMultiClassFastTest, KeypointsFollowTheirBox) {
  BoxCornerEncoding boxes = MakeBoxes({{0, 0, 1, 1}, {3, 3, 4, 4}});
  // Two keypoints per box, stored flat: box 0 owns the first two values of each list and box 1 the
  // last two.
  for (float v : {0.1f, 0.2f, 3.1f, 3.2f}) boxes.add_keypoint_y(v);
  for (float v : {0.5f, 0.6f, 3.5f, 3.6f}) boxes.add_keypoint_x(v);
  DetectionResults results;
  // One class and one column per box: box 1 (0.9) comes first, and each detection carries its own
  // box's keypoints.
  NonMaxSuppressionMultiClassFast(boxes, {0.1f, 0.9f}, 1, 10, 1, 0.0f, 0.3f, &results);
  ASSERT_EQ(results.detection_size(), 2);
  EXPECT_THAT(results.detection(0).box().keypoint_y(), ElementsAre(3.1f, 3.2f));
  EXPECT_THAT(results.detection(0).box().keypoint_x(), ElementsAre(3.5f, 3.6f));
  EXPECT_THAT(results.detection(1).box().keypoint_y(), ElementsAre(0.1f, 0.2f));
}

TEST(NonMaxSuppressionMultiClassFastWeightedTest, KeptBoxIsAveraged) {
  MultiClassFixture f;
  DetectionResults results;
  NonMaxSuppressionMultiClassFastWeighted(f.boxes, f.scores, 2, 10, 1, 0.0f, 0.3f, &results);
  ASSERT_EQ(results.detection_size(), 2);
  const float iou = ComputeIOU(f.boxes, 0, 1);
  // Box 0 is kept and averaged with suppressed box 1 using weights 1 and IOU, so xmin moves from 0
  // toward 0.05. The score stays the kept box's 0.9.
  EXPECT_FLOAT_EQ(results.detection(0).box().xmin(0), (iou * 0.05f) / (1 + iou));
  EXPECT_THAT(results.detection(0).score(), ElementsAre(0.9f));
}

TEST(NonMaxSuppressionMultiClassTest, SuppressesWithinEachClassOnly) {
  MultiClassFixture f;
  DetectionResults results;
  // Suppression runs per class: class 0's best is box 1 (0.8) and class 1's is box 0 (0.9).
  // Results come grouped by class.
  NonMaxSuppressionMultiClass(f.boxes, f.scores, 2, 1, 0.0f, 0.3f, &results);
  // One per class with max_detection 1: more than max_detection in total.
  ASSERT_EQ(results.detection_size(), 2);
  EXPECT_THAT(results.detection(0).class_index(), ElementsAre(0));
  EXPECT_THAT(results.detection(0).score(), ElementsAre(0.8f));
  EXPECT_THAT(results.detection(1).class_index(), ElementsAre(1));
  EXPECT_THAT(results.detection(1).score(), ElementsAre(0.9f));

  NonMaxSuppressionMultiClass(f.boxes, f.scores, 2, 10, 0.0f, 0.3f, &results);
  // Class 0: box 1 (0.8) suppresses box 0, box 2 kept; class 1: box 0 then box 2.
  ASSERT_EQ(results.detection_size(), 4);
  // Class 0's second detection is box 2, the one away from the overlapping pair.
  EXPECT_FLOAT_EQ(results.detection(1).box().ymin(0), 3);
}

TEST(NonMaxSuppressionMultiClassRestrictTest, ReportsRestrictedIndices) {
  MultiClassFixture f;
  DetectionResults results;
  // Only class 1 is considered, with a score threshold of 0.5. Box 0 (0.9) is kept, box 1 is
  // suppressed by it, and box 2 (0.1) falls below the threshold. The reported index is the
  // original class 1.
  NonMaxSuppressionMultiClassRestrict({1}, f.boxes, f.scores, 2, 10, 1, 0.5f, 0.3f, &results);
  ASSERT_EQ(results.detection_size(), 1);
  EXPECT_THAT(results.detection(0).class_index(), ElementsAre(1));
  EXPECT_THAT(results.detection(0).score(), ElementsAre(0.9f));
}

TEST(ReturnMultiClassDetectionsTest, EveryBoxInOrderWithItsClasses) {
  MultiClassFixture f;
  DetectionResults results;
  // An empty class list reports every box in input order with all its classes, scores in class
  // order rather than sorted, and no threshold.
  ReturnMultiClassDetections({}, f.boxes, f.scores, 2, &results);
  ASSERT_EQ(results.detection_size(), 3);
  EXPECT_THAT(results.detection(1).class_index(), ElementsAre(0, 1));
  EXPECT_THAT(results.detection(1).score(), ElementsAre(0.8f, 0.85f));
  // Restricted to class 1, box 2 still appears with its low 0.1 score.
  ReturnMultiClassDetections({1}, f.boxes, f.scores, 2, &results);
  ASSERT_EQ(results.detection_size(), 3);
  EXPECT_THAT(results.detection(2).class_index(), ElementsAre(1));
  EXPECT_THAT(results.detection(2).score(), ElementsAre(0.1f));
}

TEST(DecodeBoxCornerBoxesTest, OffsetsScaledByStddevAndNeverInverted) {
  CenterSizeEncoding anchors;
  for (int i = 0; i < 2; ++i) {
    anchors.add_y(0.5f);
    anchors.add_x(0.5f);
    anchors.add_h(0.2f);
    anchors.add_w(0.4f);
  }
  // Zero offsets decode to the anchor's own corners: centre 0.5 minus and plus half the height 0.2
  // gives 0.4 and 0.6, and half the width 0.4 gives xmin 0.3. The second prediction pushes min
  // past max, and the expected result collapses both to 0.5.
  BoxCornerEncoding predictions = MakeBoxes({{0, 0, 0, 0}, {10, 10, -100, -100}});
  BoxCornerEncoding boxes;
  DecodeBoxCornerBoxes(predictions, anchors, BoxCornerOffsetCoder(), &boxes);
  std::vector<float> want_ymin = {0.4f, 0.5f}, want_ymax = {0.6f, 0.5f};
  EXPECT_THAT(boxes.ymin(), Pointwise(FloatNear(1e-6), want_ymin));
  EXPECT_THAT(boxes.ymax(), Pointwise(FloatNear(1e-6), want_ymax));
  EXPECT_FLOAT_EQ(boxes.xmin(0), 0.3f);
  EXPECT_FLOAT_EQ(boxes.xmax(1), boxes.xmin(1));
}

TEST(NormalizeDetectionBoxesTest, DividesByTheImageSize) {
  DetectionResults results;
  BoxCornerEncoding* box = results.add_detection()->mutable_box();
  *box = MakeBoxes({{10, 20, 30, 40}});
  box->add_keypoint_y(16);
  box->add_keypoint_x(50);
  // Width 100 and height 20: y values divide by 20 and x values by 100, so ymin 10 becomes 0.5 and
  // keypoint_x 50 becomes 0.5. ymax 30 becomes 1.5, so results past 1 are not clamped.
  NormalizeDetectionBoxes(100, 20, &results);
  EXPECT_FLOAT_EQ(box->ymin(0), 0.5f);
  EXPECT_FLOAT_EQ(box->xmin(0), 0.2f);
  EXPECT_FLOAT_EQ(box->ymax(0), 1.5f);
  EXPECT_FLOAT_EQ(box->xmax(0), 0.4f);
  EXPECT_FLOAT_EQ(box->keypoint_y(0), 0.8f);
  EXPECT_FLOAT_EQ(box->keypoint_x(0), 0.5f);
}

}  // namespace
}  // namespace mobile_ssd
