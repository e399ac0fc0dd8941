/*
 * Drives the manager the way a tracker would. Helper builders make frames of face objects whose
 * identities are set by the choice of signature axis, so the test controls which sightings look
 * alike. Between calls, the tests write the tracker's bookkeeping fields (last_seen_timestamp,
 * id_occur_count) onto entries themselves, because the manager's choice of which entry to take
 * over and which id wins a merge depends on them. Each test builds its own manager, so
 * max_object_id and the discovered cap start fresh every time.
 */
#include "research/quillon/framework/identify/object_collection_manager.h"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "opencv2/core.hpp"
#include "opencv2/imgcodecs.hpp"
#include "research/quillon/framework/identify/object_collection_utils.h"
#include "research/quillon/framework/identify/object_exemplar_utils.h"
#include "research/quillon/framework/identify/testing/collection_builders.h"

namespace quillon {
namespace {

using ::quillon::testing::Direction;
using ::quillon::testing::ExemplarOf;
using ::quillon::testing::FaceSignatureOf;
using ::quillon::testing::SignedFace;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A face of identity `axis` seen with noise along `noise_axis`: two sightings
// with different noise axes have cosine 0.9025 (similarity about 0.95);
// different identities about 0.5.
Detection Sighting(int axis, int noise_axis, int face_width = 40) {
  // Sightings of one axis with different noise axes are distinct but similar views, so every frame
  // can offer an exemplar worth admitting; the width decides which unidentified object is served
  // first.
  return SignedFace(FaceSignatureOf(Direction(axis, noise_axis, 0.95)),
                    face_width);
}

// Each appearance carries exactly one detection, stamped with the frame's timestamp.
Appearance AppearanceOf(const Detection& detection, int64_t timestamp) {
  Appearance appearance;
  appearance.set_timestamp(timestamp);
  *appearance.add_detections() = detection;
  return appearance;
}

// One object per sighting, with the object id the tracker matched ("" for
// unidentified).
std::vector<ObjectInstance> Frame(
    int64_t timestamp,
    const std::vector<std::pair<std::string, Detection>>& sightings) {
  // The three vectors run in parallel, one slot per sighting, and the matched id goes into the
  // EntryInfo of its slot.
  std::vector<Appearance> appearances;
  std::vector<EntryInfo> infos;
  std::vector<int> groups;
  for (const auto& [id, detection] : sightings) {
    appearances.push_back(AppearanceOf(detection, timestamp));
    infos.emplace_back().object_id = id;
    // The group number equals the position (0, 1, 2, ...), so no two sightings are joined into one
    // object and objects[i] is sighting i.
    groups.push_back(groups.size());
  }
  std::vector<ObjectInstance> objects;
  std::map<int, std::vector<int>> index_map;
  // EXPECT rather than ASSERT because a helper that returns a value cannot use ASSERT; on failure
  // the objects built so far are still returned.
  EXPECT_TRUE(AppearancesToObjectInstances(appearances, infos, groups, &objects,
                                           &index_map)
                  .ok());
  return objects;
}

// Ids are listed in entry order with repeats kept, so entries merged under a shared id show up
// twice.
std::vector<std::string> EntryIds(const ObjectCollection& collection) {
  std::vector<std::string> ids;
  for (const auto& entry : collection.entries()) {
    ids.push_back(entry.object_instance().object_id());
  }
  return ids;
}

std::vector<std::string> ObjectIds(const std::vector<ObjectInstance>& objects) {
  std::vector<std::string> ids;
  for (const auto& object : objects) ids.push_back(object.object_id());
  return ids;
}

// Counts only discovered exemplars; gallery exemplars of the entry are not included.
int Discovered(const ObjectCollection& collection, int entry) {
  return collection.entries(entry)
      .object_instance()
      .exemplars()
      .discovered_objects_size();
}

// Walks one collection through creation, growth up to the per-entry exemplar cap, a merge and a
// takeover.
TEST(ObjectCollectionManagerTest, ThreeIdentitiesOverTime) {
  ObjectCollectionManagerConfig config;
  // A cap of four leaves one free place after A, B and C, so the lost A fits without replacement
  // and D then needs a takeover.
  config.set_max_num_discovered_entries(4);
  ObjectCollectionManager manager(config);
  ObjectCollection collection;
  std::vector<int> created;
  std::vector<int> replaced;

  // First frame: A, B and C are new; larger faces get ids first.
  std::vector<ObjectInstance> objects = Frame(
      0, {{"", Sighting(0, 10, 60)}, {"", Sighting(1, 11, 50)},
          {"", Sighting(2, 12)}});
  // The widths 60, 50 and 40 fall in input order, so ids 1, 2 and 3 are handed out in that order
  // and created is 0, 1, 2.
  ASSERT_TRUE(manager.UpdateCollection(0, &objects, &collection, &created).ok());
  EXPECT_THAT(EntryIds(collection), ElementsAre("1", "2", "3"));
  EXPECT_THAT(created, ElementsAre(0, 1, 2));
  // Maps each id to its entry index; this is valid because the entries were created in the same
  // order as the ids.
  const std::map<std::string, int> entry_of = {
      {ObjectIds(objects)[0], 0}, {ObjectIds(objects)[1], 1},
      {ObjectIds(objects)[2], 2}};
  EXPECT_EQ(manager.max_object_id(), 3);

  // Frames 1 to 8: the tracker recognises them; C leaves after frame 4. The
  // tracker's bookkeeping stamps and counts the entries it assigns.
  for (int t = 1; t <= 8; ++t) {
    std::vector<std::pair<std::string, Detection>> sightings = {
        {objects[0].object_id(), Sighting(0, 20 + t)},
        {objects[1].object_id(), Sighting(1, 40 + t)}};
    // C is seen only up to t = 4, so its entry ends with last seen 4,000,000, while A and B end at
    // 8,000,000; this makes it the oldest entry later.
    if (t <= 4) sightings.push_back({objects[2].object_id(), Sighting(2, 60 + t)});
    std::vector<ObjectInstance> frame = Frame(t * 1'000'000, sightings);
    ASSERT_TRUE(manager.UpdateCollection(t * 1'000'000, &frame, &collection,
                                         &created)
                    .ok());
    EXPECT_THAT(created, IsEmpty());
    for (const auto& [id, detection] : sightings) {
      ObjectCollection::Entry* entry =
          collection.mutable_entries(entry_of.at(id));
      entry->set_last_seen_timestamp(t * 1'000'000);
      // After the loop, A's entry has an id_occur_count of 8. This is the count that makes its id
      // win the merge below.
      entry->set_id_occur_count(entry->id_occur_count() + 1);
    }
  }
  // Exemplars were admitted up to the cap of five per entry, and no more.
  EXPECT_THAT(EntryIds(collection), ElementsAre("1", "2", "3"));
  // A and B were each offered nine views (frame 0 plus eight frames) but hold five. C was offered
  // five, and only a lower bound is checked because admission depends on the score change.
  EXPECT_EQ(Discovered(collection, 0), 5);
  EXPECT_EQ(Discovered(collection, 1), 5);
  EXPECT_GE(Discovered(collection, 2), 2);
  EXPECT_GT(collection.quality_score(), 0);
  // For each entry: one mean embedding, one iconic index that points inside the discovered list,
  // and exemplar ids that match their positions 0 to n-1.
  for (int e = 0; e < 3; ++e) {
    const ObjectExemplars& held = collection.entries(e).object_instance().exemplars();
    ASSERT_EQ(held.mean_embedding_size(), 1);
    ASSERT_EQ(held.iconic_exemplar_indices_size(), 1);
    EXPECT_LT(held.iconic_exemplar_indices(0), held.discovered_objects_size());
    for (int k = 0; k < held.discovered_objects_size(); ++k) {
      EXPECT_EQ(held.discovered_objects(k).exemplar_id(),
                ConstructExemplarId(false, k));
    }
  }

  // A goes unrecognised: a new entry on a free place, then clustered with
  // A's entry, whose id it takes (A's entry was counted more often).
  std::vector<ObjectInstance> lost = Frame(9'000'000, {{"", Sighting(0, 90)}});
  ASSERT_TRUE(
      manager.UpdateCollection(9'000'000, &lost, &collection, &created).ok());
  EXPECT_THAT(created, ElementsAre(0));
  // The fourth entry takes the free place and is then merged with entry 0 under "1"; both entries
  // stay in the collection.
  EXPECT_THAT(EntryIds(collection), ElementsAre("1", "2", "3", "1"));
  // The count of 0 against A's 8 is why the new entry takes A's id and not the other way round.
  EXPECT_EQ(collection.entries(3).id_occur_count(), 0);
  // Stays at 4 even though no entry shows "4" any more, so that id cannot be handed out again.
  EXPECT_EQ(manager.max_object_id(), 4);  // "4" was handed out once
  // Gives the merged entry a seen time later than C's 4,000,000, so C's entry stays the oldest.
  collection.mutable_entries(3)->set_last_seen_timestamp(9'000'000);

  // D appears with every place taken: with both timestamps equal it takes
  // over C's entry, the one seen longest ago.
  std::vector<ObjectInstance> newcomer =
      Frame(10'000'000, {{"", Sighting(5, 95)}});
  // With replacement_timestamp 10,000,000, every entry last seen before it can be taken over;
  // among A, B, C and the merged entry (8, 8, 4 and 9 million), C's is the oldest.
  ASSERT_TRUE(manager
                  .UpdateCollection(10'000'000, 10'000'000, &newcomer,
                                    &collection, &replaced, &created)
                  .ok());
  // Index 2 is C's entry, which is emptied for D.
  EXPECT_THAT(replaced, ElementsAre(2));
  EXPECT_THAT(created, ElementsAre(0));
  // max_object_id 4 + 1.
  EXPECT_EQ(newcomer[0].object_id(), "5");
  EXPECT_THAT(EntryIds(collection), ElementsAre("1", "2", "5", "1"));
  // C's exemplars are gone; the entry holds only D's single exemplar.
  EXPECT_EQ(Discovered(collection, 2), 1);
  EXPECT_EQ(collection.entries(2).last_replaced_timestamp(), 10'000'000);
  // The entry count is unchanged because D took over an entry instead of adding one.
  EXPECT_EQ(collection.entries_size(), 4);
}

// A collection of `n` discovered entries "1".."n", each holding one
// exemplar, last seen at 100.
ObjectCollection Collection(ObjectCollectionManager* manager, int n) {
  // All n sightings are different identities, so each needs its own entry; with a lower cap only
  // as many as the cap allows get one.
  ObjectCollection collection;
  std::vector<std::pair<std::string, Detection>> sightings;
  for (int i = 0; i < n; ++i) sightings.push_back({"", Sighting(i, 50 + i)});
  std::vector<ObjectInstance> objects = Frame(100, sightings);
  std::vector<int> created;
  EXPECT_TRUE(manager->UpdateCollection(100, &objects, &collection, &created).ok());
  // Stamping the entries as seen at 100 means the -1 form cannot take them over, while a
  // replacement_timestamp of 200 can.
  for (auto& entry : *collection.mutable_entries()) {
    entry.set_last_seen_timestamp(100);
  }
  return collection;
}

TEST(ObjectCollectionManagerTest, EmptyUpdateChangesNothing) {
  ObjectCollectionManager manager{ObjectCollectionManagerConfig()};
  ObjectCollection collection = Collection(&manager, 2);
  collection.set_object_class(Object::CAT);
  // Comparing serialized bytes shows that the entries, quality score, timestamps and object class
  // are all untouched.
  const std::string before = collection.SerializeAsString();
  std::vector<ObjectInstance> none;
  std::vector<int> created = {7};
  ASSERT_TRUE(manager.UpdateCollection(200, &none, &collection, &created).ok());
  EXPECT_EQ(collection.SerializeAsString(), before);
}

// Even with a cap of 0, the first of two new objects gets a place and the cap becomes 1; the
// second is left out.
TEST(ObjectCollectionManagerTest, ZeroCapStillAdmitsTheFirstObject) {
  ObjectCollectionManagerConfig config;
  config.set_max_num_discovered_entries(0);
  ObjectCollectionManager manager(config);
  EXPECT_EQ(manager.discovered_entry_cap(), 0);
  ObjectCollection collection = Collection(&manager, 2);
  EXPECT_EQ(manager.discovered_entry_cap(), 1);
  EXPECT_EQ(collection.entries_size(), 1);
}

// Two entries fill a cap of 2, and two new identities arrive at 200. Each case picks one way out:
// leave them out, raise the cap, or take over entries.
TEST(ObjectCollectionManagerTest, NoPlaceLeft) {
  struct Case {
    const char* name;
    bool allow_replace, allow_raise;
    int64_t replacement_timestamp;
    std::vector<std::string> want_ids;
    int want_entries;
    int64_t want_cap;
  };
  for (const Case& c : {
           Case{"excluded", false, false, 200, {"", ""}, 2, 2},
           Case{"cap raised by the number left", false, true, 200, {"3", "4"},
                4, 4},
           Case{"common form replaces only never-seen entries", true, false,
                -1, {"", ""}, 2, 2},
           Case{"stale entries taken over", true, false, 200, {"3", "4"}, 2,
                2},
       }) {
    ObjectCollectionManagerConfig config;
    config.set_max_num_discovered_entries(2);
    config.set_allow_entry_replace(c.allow_replace);
    config.set_allow_raise_discovered_entry_cap(c.allow_raise);
    ObjectCollectionManager manager(config);
    ObjectCollection collection = Collection(&manager, 2);
    std::vector<ObjectInstance> objects =
        Frame(200, {{"", Sighting(7, 90)}, {"", Sighting(8, 91)}});
    std::vector<int> created;
    std::vector<int> replaced;
    ASSERT_TRUE(manager
                    .UpdateCollection(200, c.replacement_timestamp, &objects,
                                      &collection, &replaced, &created)
                    .ok())
        << c.name;
    std::vector<std::string> ids = ObjectIds(objects);
    // Both newcomers have the same width, so sorting removes any dependence on which one is served
    // first.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.want_ids) << c.name;
    EXPECT_EQ(collection.entries_size(), c.want_entries) << c.name;
    EXPECT_EQ(manager.discovered_entry_cap(), c.want_cap) << c.name;
    // Only the cases where nothing was given are checked for the excluded mark, which each object
    // carries in its similarity record.
    if (c.want_ids[0].empty()) {
      EXPECT_THAT(created, IsEmpty()) << c.name;
      for (const ObjectInstance& object : objects) {
        EXPECT_TRUE(object.similarity_info().at("0_0").excluded()) << c.name;
      }
    }
  }
}

// Entries hold "3" and "9" and an identified object carries "12", so the new id is 13: ids on
// incoming objects count toward the maximum too.
TEST(ObjectCollectionManagerTest, NewIdsContinueAfterTheLargestSeen) {
  ObjectCollectionManager manager{ObjectCollectionManagerConfig()};
  ObjectCollection collection = Collection(&manager, 2);
  collection.mutable_entries(0)->mutable_object_instance()->set_object_id("3");
  collection.mutable_entries(1)->mutable_object_instance()->set_object_id("9");
  std::vector<ObjectInstance> objects =
      Frame(200, {{"12", Sighting(0, 70)}, {"", Sighting(5, 71)}});
  std::vector<int> created;
  ASSERT_TRUE(manager.UpdateCollection(200, &objects, &collection, &created).ok());
  EXPECT_EQ(objects[1].object_id(), "13");
  EXPECT_THAT(created, ElementsAre(1));
}

// The unidentified object comes first, but the bad id fails the call before it receives one. The
// status message contains the failed expression.
TEST(ObjectCollectionManagerTest, MalformedObjectIdFailsBeforeAnyIdIsGiven) {
  ObjectCollectionManager manager{ObjectCollectionManagerConfig()};
  ObjectCollection collection = Collection(&manager, 1);
  std::vector<ObjectInstance> objects =
      Frame(200, {{"", Sighting(5, 70)}, {"abc", Sighting(6, 71)}});
  std::vector<int> created;
  absl::Status status =
      manager.UpdateCollection(200, &objects, &collection, &created);
  EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
  EXPECT_THAT(status.message(),
              HasSubstr("absl::SimpleAtoi(object.object_id(), &id)"));
  EXPECT_FALSE(objects[0].has_object_id() && !objects[0].object_id().empty());
}

// Objects: 0 is a wide unidentified face, 1 is a narrow one marked duplicate, 2 is identified, 3
// is empty and 4 is excluded.
TEST(ObjectCollectionManagerTest, DuplicatesComeFirstAndIdlessObjectsAreSkipped) {
  ObjectCollectionManager manager{ObjectCollectionManagerConfig()};
  std::vector<ObjectInstance> objects =
      Frame(0, {{"", SignedFace(0, 80)},
                {"", SignedFace(1, 20)},
                {"7", Sighting(2, 3)}});
  (*objects[1].mutable_similarity_info())["0_0"].set_is_duplicate_object(true);
  objects.emplace_back();  // nothing to offer
  ObjectInstance excluded = Frame(0, {{"", Sighting(3, 4)}})[0];
  (*excluded.mutable_similarity_info())["0_0"].set_excluded(true);
  objects.push_back(excluded);
  std::vector<int> queue;
  ASSERT_TRUE(manager.GetUnidentifiedPriorityQueue(&objects, &queue).ok());
  // The duplicate precedes the wider face; the identified, empty and excluded objects are not
  // queued.
  EXPECT_THAT(queue, ElementsAre(1, 0));
  // The empty object is given the undetermined id instead of being left without one.
  EXPECT_TRUE(objects[3].has_object_id());
  EXPECT_EQ(objects[3].object_id(), "");
  EXPECT_TRUE(objects[4].has_object_id());
}

TEST(ObjectCollectionManagerTest, ObjectsWithoutPositiveIdsGetNoExemplars) {
  ObjectCollectionManager manager{ObjectCollectionManagerConfig()};
  // "07" is rejected as well, so only the plain decimal text of a positive integer counts as an id
  // here.
  for (const char* id : {"", "0", "-3", "07"}) {
    ObjectCollection collection;
    std::vector<ObjectInstance> objects = Frame(0, {{id, Sighting(0, 5)}});
    ASSERT_TRUE(manager.DoCollectionUpdate(0, &objects, &collection).ok());
    EXPECT_EQ(collection.entries_size(), 0) << id;
  }
}

// The collection's single exemplar is Sighting(0, 50), which is exactly what the repeated frame
// offers again.
TEST(ObjectCollectionManagerTest, NoGainNoAdmissionUnlessMustAdd) {
  ObjectCollectionManager manager{ObjectCollectionManagerConfig()};
  ObjectCollection collection = Collection(&manager, 1);
  // A second, different view of identity "1" adds value.
  std::vector<ObjectInstance> diverse =
      Frame(200, {{"1", SignedFace(FaceSignatureOf(Direction(0, 60, 0.5)))}});
  ASSERT_TRUE(manager.DoCollectionUpdate(200, &diverse, &collection).ok());
  ASSERT_EQ(Discovered(collection, 0), 2);
  // A copy of the first view lowers the collection's quality: left out,
  // unless it must be added.
  for (bool must_add : {false, true}) {
    // Each pass starts from a copy of the two-exemplar collection, so the first pass leaves no
    // trace on the second.
    ObjectCollection copy = collection;
    std::vector<ObjectInstance> repeated = Frame(300, {{"1", Sighting(0, 50)}});
    (*repeated[0].mutable_similarity_info())["0_0"].set_must_add(must_add);
    // The impact comes out negative in both passes: must_add does not change the score, only
    // whether the exemplar is admitted.
    double impact = 0;
    CandidateExemplarInfo info;
    info.object_id = "1";
    ObjectCollectionUpdateResult result;
    ASSERT_TRUE(manager
                    .ComputeExemplarImpact(
                        copy, &repeated[0].exemplars().discovered_objects(0),
                        &info, &impact, &result)
                    .ok());
    EXPECT_LT(impact, 0);
    ASSERT_TRUE(manager.DoCollectionUpdate(300, &repeated, &copy).ok());
    EXPECT_EQ(Discovered(copy, 0), must_add ? 3 : 2) << must_add;
    EXPECT_EQ(repeated[0].similarity_info().at("0_0").selected(), must_add);
  }
}

// A plain image encoded as `extension` (".jpg", ".png").
std::string Encoded(const char* extension, int width, int height) {
  std::vector<uchar> bytes;
  cv::imencode(extension,
               cv::Mat(height, width, CV_8UC3, cv::Scalar(30, 60, 90)), bytes);
  return std::string(bytes.begin(), bytes.end());
}

// A gallery object with one gallery exemplar per axis.
Object GalleryObject(const std::string& id, const std::vector<int>& axes) {
  // Each exemplar gets its own noise axis (100+k), so exemplars of the same axis are near each
  // other but not identical.
  Object object;
  object.set_object_id(id);
  object.set_object_class(Object::HUMAN);
  object.set_enrollment_status(ObjectIdentityExemplar::GALLERY_ENROLLED);
  for (size_t k = 0; k < axes.size(); ++k) {
    *object.mutable_exemplars()->add_gallery_objects() =
        ExemplarOf({Sighting(axes[k], 100 + k)},
                   ObjectIdentityExemplar::GALLERY_ENROLLED);
  }
  return object;
}

TEST(InitializeCollectionTest, OneEntryPerGalleryObject) {
  ObjectCollectionManager manager{ObjectCollectionManagerConfig()};
  Gallery gallery;
  // The second exemplar of "4" lies nearest to its mean: the representative.
  Object four = GalleryObject("4", {0, 0, 0});
  *four.mutable_exemplars()->mutable_gallery_objects(1) =
      ExemplarOf({SignedFace(0)}, ObjectIdentityExemplar::GALLERY_ENROLLED);
  *gallery.add_objects() = four;
  *gallery.add_objects() = GalleryObject("6", {1});
  *gallery.add_objects() = GalleryObject("8", {});  // no exemplars: skipped
  *gallery.add_humans() = Human();                  // objects win
  ObjectCollection collection;
  // This entry does not survive: initialisation replaces all existing entries.
  collection.add_entries();
  ASSERT_TRUE(manager.InitializeCollection(&gallery, &collection).ok());
  // "8" has no exemplars and gets no entry; the gallery human is ignored because objects exist.
  EXPECT_THAT(EntryIds(collection), ElementsAre("4", "6"));
  const ObjectInstance& first = collection.entries(0).object_instance();
  EXPECT_EQ(first.enrollment_status(), ObjectIdentityExemplar::GALLERY_ENROLLED);
  EXPECT_EQ(first.exemplars().gallery_objects(0).exemplar_id(), "1_0");
  EXPECT_EQ(first.exemplars()
                .gallery_objects(0)
                .appearance()
                .detections(0)
                .face_detection()
                .signature()
                .signature(),
            FaceSignatureOf(Direction(0)).signature());
  // The other exemplars were offered to the entry afterwards.
  EXPECT_GE(first.exemplars().gallery_objects_size(), 2);
  // The maximum is taken from the gallery ids 4 and 6.
  EXPECT_EQ(manager.max_object_id(), 6);
  EXPECT_TRUE(collection.has_quality_score());
}

TEST(InitializeCollectionTest, HumansWhenThereAreNoObjects) {
  ObjectCollectionManager manager{ObjectCollectionManagerConfig()};
  Gallery gallery;
  Human* human = gallery.add_humans();
  // The human's numeric id becomes the entry's object id "12".
  human->set_human_id(12);
  human->set_enrollment_status(IdentityExemplar::GALLERY_ENROLLED);
  IdentityExemplar* face = human->mutable_exemplars()->add_gallery_enrolled_faces();
  *face->mutable_detection() = Sighting(0, 9);
  ObjectCollection collection;
  ASSERT_TRUE(manager.InitializeCollection(&gallery, &collection).ok());
  EXPECT_THAT(EntryIds(collection), ElementsAre("12"));
  EXPECT_EQ(collection.object_class(), Object::HUMAN);

  // An empty gallery empties the collection, removing the entry made from the human.
  Gallery empty;
  ASSERT_TRUE(manager.InitializeCollection(&empty, &collection).ok());
  EXPECT_EQ(collection.entries_size(), 0);
}

TEST(InitializeCollectionTest, BadGalleryObjectsFailTheInitialisation) {
  Object discovered = GalleryObject("4", {0});
  *discovered.mutable_exemplars()->add_discovered_objects() =
      ExemplarOf({Sighting(0, 3)});
  Object no_id = GalleryObject("4", {0});
  no_id.clear_object_id();
  Object empty_id = GalleryObject("", {0});
  Object word_id = GalleryObject("four", {0});
  struct Case {
    Object object;
    const char* message;
  };
  // Each case uses its own manager and gallery, and the message must contain the check that
  // failed; an empty id fails the same parse as a word.
  for (const Case& c : {
           Case{discovered, "object.exemplars().discovered_objects().empty()"},
           Case{no_id, "object.has_object_id()"},
           Case{empty_id, "SimpleAtoi"},
           Case{word_id, "SimpleAtoi"},
       }) {
    ObjectCollectionManager manager{ObjectCollectionManagerConfig()};
    Gallery gallery;
    *gallery.add_objects() = c.object;
    ObjectCollection collection;
    absl::Status status = manager.InitializeCollection(&gallery, &collection);
    EXPECT_EQ(status.code(), absl::StatusCode::kInternal) << c.message;
    EXPECT_THAT(status.message(), HasSubstr(c.message));
  }
}

TEST(InitializeCollectionTest, ThumbnailsDecodeOnlyAsBoundedJpeg) {
  struct Case {
    std::string thumbnail;
    bool ok;
  };
  // The cases are an 8 x 6 JPEG that decodes, a 4097-pixel-wide JPEG over the 4096 bound, a valid
  // PNG that is still refused, and bytes that are no image at all.
  for (const Case& c : {
           Case{Encoded(".jpg", 8, 6), true},
           Case{Encoded(".jpg", 4097, 2), false},
           Case{Encoded(".png", 8, 6), false},
           Case{"not an image", false},
       }) {
    Object object = GalleryObject("4", {0});
    object.mutable_exemplars()
        ->mutable_gallery_objects(0)
        ->mutable_appearance()
        ->mutable_detections(0)
        ->mutable_face_detection()
        ->set_thumbnail(c.thumbnail);
    Gallery gallery;
    *gallery.add_objects() = object;
    ObjectCollectionManager manager{ObjectCollectionManagerConfig()};
    ObjectCollection collection;
    absl::Status status = manager.InitializeCollection(&gallery, &collection);
    if (c.ok) {
      ASSERT_TRUE(status.ok()) << status;
      const PixelArray& pixels = collection.entries(0)
                                     .object_instance()
                                     .exemplars()
                                     .gallery_objects(0)
                                     .appearance()
                                     .detections(0)
                                     .face_detection()
                                     .thumbnail_array();
      EXPECT_EQ(pixels.width(), 8);
      EXPECT_EQ(pixels.height(), 6);
      // 8 x 6 pixels with three values each makes 144.
      EXPECT_EQ(pixels.values_size(), 8 * 6 * 3);
    } else {
      EXPECT_EQ(status.code(), absl::StatusCode::kInternal);
      EXPECT_THAT(status.message(),
                  HasSubstr("Jpeg2PixelArray(face->thumbnail(), "
                            "face->mutable_thumbnail_array())"));
    }
  }
}

// Entries built through UpdateCollection carry a last_updated_timestamp, and the reset clears the
// field instead of setting it to zero.
TEST(ObjectCollectionManagerTest, ShotBoundaryClearsUpdateStamps) {
  ObjectCollectionManager manager{ObjectCollectionManagerConfig()};
  ObjectCollection collection = Collection(&manager, 2);
  ASSERT_TRUE(collection.entries(0).has_last_updated_timestamp());
  ASSERT_TRUE(manager.ResetLastUpdatedTimestamp(&collection).ok());
  for (const auto& entry : collection.entries()) {
    EXPECT_FALSE(entry.has_last_updated_timestamp());
  }
}

}  // namespace
}  // namespace quillon
