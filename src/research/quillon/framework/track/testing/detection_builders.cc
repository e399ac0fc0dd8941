/*
 * Builds detection protos and tracking configurations for tests. Box fills a Rect from four corner
 * coordinates; FaceAt and PersonAt wrap such a box in a timestamped face or person detection, and
 * PersonAt can add a standing pose scaled into the box. ShippedTrackerConfig embeds the result of
 * ShippedAssociatorConfig, so the tracker settings always carry the associator settings. Each call
 * returns a new message by value and keeps no state.
 */
#include "research/quillon/framework/track/testing/detection_builders.h"

namespace quillon::testing {

Rect Box(int x_min, int y_min, int x_max, int y_max) {
  Rect r;
  r.set_x_min(x_min);
  r.set_y_min(y_min);
  r.set_x_max(x_max);
  r.set_y_max(y_max);
  return r;
}

Detection FaceAt(int64_t time_us, const Rect& box, double confidence) {
  Detection d;
  d.set_timestamp(time_us);
  FaceDetection* face = d.mutable_face_detection();
  *face->mutable_bounding_box() = box;
  // The face confidence is stored cast to float, while the person confidence below is passed on as
  // given.
  face->set_detection_confidence(static_cast<float>(confidence));
  return d;
}

Detection PersonAt(int64_t time_us, const Rect& box, double confidence,
                   bool posed) {
  Detection d;
  d.set_timestamp(time_us);
  // Only persons get an image size, always 1280 x 720, whatever the box; callers that need other
  // sizes overwrite it.
  d.mutable_image_params()->set_image_width(1280);
  d.mutable_image_params()->set_image_height(720);
  PersonDetection* person = d.mutable_person_detection();
  *person->mutable_bounding_box() = box;
  person->set_detection_confidence(confidence);
  // An unposed person has no landmarks at all, which is how pose-reading code tells it apart from
  // a posed one.
  if (!posed) return d;
  // Extents are max minus min; for Box(100, 150, 300, 650) this gives w = 200 and h = 500.
  const float w = box.x_max() - box.x_min();
  const float h = box.y_max() - box.y_min();
  // (type, x and y as fractions of the box), front view: the person's left is
  // the image's right.
  struct Point {
    int type;
    float x;
    float y;
  };
  const Point points[] = {
      {1, 0.50f, 0.08f},  {2, 0.54f, 0.06f},  {3, 0.46f, 0.06f},
      {4, 0.58f, 0.07f},  {5, 0.42f, 0.07f},  {6, 0.65f, 0.20f},
      {7, 0.35f, 0.20f},  {8, 0.70f, 0.35f},  {9, 0.30f, 0.35f},
      {10, 0.72f, 0.50f}, {11, 0.28f, 0.50f}, {12, 0.60f, 0.55f},
      {13, 0.40f, 0.55f}, {14, 0.60f, 0.75f}, {15, 0.40f, 0.75f},
      {16, 0.60f, 0.95f}, {17, 0.40f, 0.95f},
  };
  for (const Point& p : points) {
    auto* landmark = person->add_landmarks();
    landmark->set_type(
        static_cast<PersonDetection::PersonLandmark::LandmarkType>(p.type));
    // Fractions scale into the box: x 0.50 and y 0.08 in that box land at (100 + 0.5 x 200, 150 +
    // 0.08 x 500) = (200, 190).
    landmark->mutable_center()->set_x(box.x_min() + p.x * w);
    landmark->mutable_center()->set_y(box.y_min() + p.y * h);
    // Every keypoint gets confidence 0.9, whatever the person's confidence.
    landmark->set_confidence(0.9);
  }
  return d;
}

AssociatorConfig ShippedAssociatorConfig() {
  AssociatorConfig config;
  config.set_max_time_interval_for_association(1.0);
  // Spatial scores decay with time, and the associator only links within the 1 s interval set
  // above.
  config.set_spatial_association_type(AssociatorConfig::OVERLAP_WITH_TIME_DECAY);
  WholePersonConfig* whole = config.mutable_whole_person_config();
  whole->mutable_hallucination_config()->set_add_hallucinated_faces(true);
  DropLowConfidenceDetectionsConfig* drop =
      whole->mutable_drop_detections_config();
  // Both kinds of lone low-confidence detection are dropped; the thresholds keep their proto
  // defaults.
  drop->set_drop_singular_face_detections(true);
  drop->set_drop_singular_person_detections(true);
  return config;
}

TrackerConfig ShippedTrackerConfig() {
  TrackerConfig config;
  AssociationTrackerConfig* tracker = config.mutable_association_tracker_config();
  // The whole-person associator chosen here reads the associator config copied in below, so
  // changes to ShippedAssociatorConfig reach this config too.
  tracker->set_associator_type(AssociationTrackerConfig::WHOLE_PERSON_ASSOCIATOR);
  tracker->set_max_track_dormancy_length_secs(1.0);
  tracker->set_min_valid_track_length_secs(1.0);
  tracker->set_max_valid_track_length_secs(300.0);
  tracker->mutable_exemplar_selection_params()->set_selection_method(
      ExemplarSelectionParams::BEST);
  // Exemplar selection keeps at most one face, picked by the BEST method.
  tracker->mutable_exemplar_selection_params()->set_max_discovered_faces(1);
  *tracker->mutable_associator_config() = ShippedAssociatorConfig();
  return config;
}

}  // namespace quillon::testing
