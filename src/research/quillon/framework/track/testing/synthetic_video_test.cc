/*
 * Tests SyntheticVideo against its script. The tests check timestamp rounding, box geometry and
 * smooth motion for 1 to 8 people, the face-then-person order and gap handling of Detections, and
 * grouping into appearances with pairing on and off. They also check that templates are close only
 * within one person, and that an identity collection seeded from frame 0 still ranks each person
 * first at frame 80.
 */
#include "research/quillon/framework/track/testing/synthetic_video.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "research/quillon/framework/identify/object_collection_manager.h"
#include "research/quillon/framework/identify/object_collection_utils.h"
#include "research/quillon/framework/track/probabilistic_tracker_utils.h"
#include "research/quillon/framework/track/testing/detection_builders.h"
#include "research/quillon/framework/util/exemplar_utils.h"

namespace quillon::testing {
namespace {

// Both edges are compared inclusively, so a box equal to the outer one counts as inside.
bool Inside(const Rect& inner, const Rect& outer) {
  return inner.x_min() >= outer.x_min() && inner.y_min() >= outer.y_min() &&
         inner.x_max() <= outer.x_max() && inner.y_max() <= outer.y_max();
}

double CenterX(const Rect& box) { return (box.x_min() + box.x_max()) / 2.0; }

// With the default 30 fps, frame 1 is 1e6 / 30 = 33333.3 us, which rounds down, and frame 2 is
// 66666.7 us, which rounds up.
TEST(SyntheticVideoTest, FramesAreEvenlySpacedFromTheStart) {
  const SyntheticVideo video({.num_frames = 100, .start_us = 5000});
  EXPECT_EQ(video.TimestampUs(0), 5000);
  EXPECT_EQ(video.TimestampUs(1), 5000 + 33333);
  EXPECT_EQ(video.TimestampUs(2), 5000 + 66667);
  EXPECT_EQ(video.TimestampUs(30), 5000 + 1000000);
  EXPECT_EQ(video.FramesIn(3.0), 90);
  // This uses the default 30 frames, just to change fps: 2 s at 25 fps is 50 frames.
  EXPECT_EQ(SyntheticVideo({.fps = 25}).FramesIn(2.0), 50);
}

TEST(SyntheticVideoTest, PeopleStayApartInsideTheFrameAndMoveSmoothly) {
  // 8 is the largest count the constructor accepts, so the narrowest columns are covered.
  for (const int people : {1, 2, 4, 8}) {
    const SyntheticVideo video({.num_people = people, .num_frames = 300});
    const Rect frame_box =
        Box(0, 0, SyntheticVideo::kWidth - 1, SyntheticVideo::kHeight - 1);
    for (int p = 0; p < people; ++p) {
      double travelled = 0;
      for (int f = 0; f < video.num_frames(); ++f) {
        const Rect person = video.PersonBox(p, f);
        const Rect face = video.FaceBox(p, f);
        ASSERT_TRUE(Inside(face, person)) << people << " people, " << p << "@" << f;
        ASSERT_TRUE(Inside(person, frame_box)) << people << " people, " << p;
        // With 8 people the person box is 80 wide, so the face is about 24, just above this
        // 20-pixel floor.
        EXPECT_GE(face.x_max() - face.x_min() + 1, 20) << people << " people";
        if (p + 1 < people) {
          // Neighbours must not overlap in any frame: box width is at most half the column and
          // sway at most an eighth, which leaves a gap.
          EXPECT_LT(person.x_max(), video.PersonBox(p + 1, f).x_min())
              << people << " people, " << p << "@" << f;
        }
        if (f > 0) {
          const double step =
              std::abs(CenterX(person) - CenterX(video.PersonBox(p, f - 1)));
          // Sway amplitude 60 over a 6 s period peaks at about 62.8 px/s, which is roughly 2.1 px
          // per frame at 30 fps. Rounding adds at most 1, well under 5.
          EXPECT_LE(step, 5) << people << " people, " << p << "@" << f;
          travelled += step;
        }
      }
      // 300 frames is 10 s, more than one sway period, so every person must actually travel.
      EXPECT_GT(travelled, 20) << people << " people, " << p;
    }
  }
}

TEST(SyntheticVideoTest, DetectionsFollowTheScriptAndGaps) {
  const SyntheticVideo video(
      {.num_people = 3,
       .num_frames = 60,
       .gaps = {{.person = 1, .first_frame = 10, .num_frames = 20}}});
  struct Case {
    int frame;
    std::vector<int> visible;
  };
  // The cases sit on both edges of the gap: 9 is the last frame before it, 10 the first hidden
  // frame, 29 the last hidden frame, and 30 the first frame back.
  for (const Case& c : {Case{0, {0, 1, 2}}, Case{9, {0, 1, 2}},
                        Case{10, {0, 2}}, Case{29, {0, 2}},
                        Case{30, {0, 1, 2}}}) {
    const std::vector<Detection> detections = video.Detections(c.frame);
    ASSERT_EQ(detections.size(), 2 * c.visible.size()) << c.frame;
    for (size_t i = 0; i < c.visible.size(); ++i) {
      const int p = c.visible[i];
      const Detection& face = detections[2 * i];
      const Detection& person = detections[2 * i + 1];
      EXPECT_EQ(face.class_label(), "FACE");
      EXPECT_EQ(person.class_label(), "PERSON");
      EXPECT_EQ(face.face_detection().bounding_box().SerializeAsString(),
                video.FaceBox(p, c.frame).SerializeAsString());
      EXPECT_EQ(person.person_detection().bounding_box().SerializeAsString(),
                video.PersonBox(p, c.frame).SerializeAsString());
      EXPECT_EQ(face.face_detection().signature().SerializeAsString(),
                video.Signature(p, c.frame).SerializeAsString());
      EXPECT_EQ(person.person_detection().landmarks_size(), 17);
      for (const Detection& d : {face, person}) {
        EXPECT_EQ(d.timestamp(), video.TimestampUs(c.frame));
        EXPECT_EQ(d.image_params().image_width(), SyntheticVideo::kWidth);
        // Pairing defaults to off, so no detection carries a group.
        EXPECT_EQ(d.group_memberships_size(), 0);
      }
      EXPECT_EQ(video.IsVisible(p, c.frame), true);
    }
  }
  EXPECT_FALSE(video.IsVisible(1, 10));
  EXPECT_TRUE(video.IsVisible(1, 30));
}

TEST(SyntheticVideoTest, PairingMakesOneAppearancePerPerson) {
  // Without pairing, the test expects one appearance per detection (6 for 3 people); with pairing,
  // one per person, with the face first.
  for (const bool paired : {false, true}) {
    const SyntheticVideo video(
        {.num_people = 3, .pair_face_and_person = paired});
    const std::vector<Appearance> appearances =
        DetectionsToAppearances(video.Detections(4));
    ASSERT_EQ(appearances.size(), paired ? 3u : 6u);
    if (!paired) continue;
    for (int p = 0; p < 3; ++p) {
      ASSERT_EQ(appearances[p].detections_size(), 2);
      EXPECT_TRUE(appearances[p].detections(0).has_face_detection());
      EXPECT_TRUE(appearances[p].detections(1).has_person_detection());
      EXPECT_EQ(appearances[p].detections(1).person_detection()
                    .bounding_box().SerializeAsString(),
                video.PersonBox(p, 4).SerializeAsString());
    }
  }
}

TEST(SyntheticVideoTest, TemplatesMatchWithinAPersonOnly) {
  const SyntheticVideo video({.num_people = 8, .num_frames = 200});
  for (int p = 0; p < 8; ++p) {
    for (int q = 0; q < 8; ++q) {
      // The pairs are adjacent frames, frames far apart, and frames 64 apart, which share the same
      // lean axis and so test the cycle wrap.
      for (const auto& [f, g] : {std::pair{0, 1}, std::pair{5, 199},
                                 std::pair{7, 7 + 64}}) {
        const double similarity =
            ComputeEmbeddingSimilarity(video.Signature(p, f).signature(),
                                       video.Signature(q, g).signature());
        if (p == q) {
          EXPECT_GT(similarity, 0.95) << p << " " << f << "-" << g;
        } else {
          // Different people must stay clearly apart at every frame pairing, not just at equal
          // frames.
          EXPECT_LT(similarity, 0.6) << p << " vs " << q;
        }
      }
    }
  }
}

// A collection seeded from the first frame knows each person again later.
TEST(SyntheticVideoTest, SeededCollectionRecognisesEachPerson) {
  const SyntheticVideo video(
      {.num_people = 3, .num_frames = 90, .pair_face_and_person = true});
  const std::vector<Appearance> first =
      DetectionsToAppearances(video.Detections(0));
  std::vector<ObjectInstance> instances;
  std::map<int, std::vector<int>> index_map;
  // The instances are built from the three paired appearances of frame 0, one entry per person.
  ASSERT_TRUE(AppearancesToObjectInstances(first, {0, 1, 2}, &instances,
                                           &index_map)
                  .ok());
  ObjectCollection collection;
  ObjectCollectionManager manager{ObjectCollectionManagerConfig()};
  std::vector<int> created;
  ASSERT_TRUE(manager
                  .UpdateCollection(video.TimestampUs(0), &instances,
                                    &collection, &created)
                  .ok());
  ASSERT_EQ(collection.entries_size(), 3);

  const std::vector<Appearance> later =
      DetectionsToAppearances(video.Detections(80));
  ASSERT_EQ(later.size(), 3u);
  for (int p = 0; p < 3; ++p) {
    std::vector<double> scores;
    ASSERT_TRUE(ObjectCollectionMatching(collection, later[p], 0.7, 0, -1,
                                         &scores)
                    .ok());
    // The test expects four scores, and entry p's score must beat every other index by more than
    // 0.3.
    ASSERT_EQ(scores.size(), 4u);
    for (int e = 0; e < 4; ++e) {
      if (e == p) continue;
      EXPECT_GT(scores[p], scores[e] + 0.3) << p << " vs " << e;
    }
  }
}

}  // namespace
}  // namespace quillon::testing
