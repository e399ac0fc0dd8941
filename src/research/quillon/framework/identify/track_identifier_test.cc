/*
 * Checks that galleries with a zero, negative or repeated id are refused whole, leaving no humans
 * and a FailedPrecondition status. Also checks that an accepted gallery is held as given. Calls
 * LoadGalleryHumans directly to check how it treats state that is already loaded.
 */
#include "research/quillon/framework/identify/track_identifier.h"

#include <map>
#include <vector>

#include "absl/status/status.h"
#include "gtest/gtest.h"
#include "research/quillon/framework/identify/identifier_utils.h"

namespace quillon {
namespace {

IdentifierConfig ConfigWithGallery(const std::vector<int>& ids) {
  IdentifierConfig config;
  Gallery* gallery = config.mutable_gallery();
  for (int id : ids) gallery->add_humans()->set_human_id(id);
  return config;
}

// Map iteration is ascending by key, so the gallery {3, 1} is expected back as {1, 3}.
std::vector<int> IdsOf(const std::map<int, Human>& humans) {
  std::vector<int> ids;
  for (const auto& [id, human] : humans) ids.push_back(id);
  return ids;
}

TEST(TrackIdentifierTest, LoadsTheGalleryOrRefusesItWhole) {
  struct Case {
    std::vector<int> gallery;
    bool ok;
    std::vector<int> humans;
  };
  for (const Case& c : {
           Case{{3, 1}, true, {1, 3}},
           Case{{}, true, {}},
           Case{{1, 0}, false, {}},
           Case{{-2}, false, {}},
           Case{{2, 5, 2}, false, {}},
       }) {
    const TrackIdentifier identifier(ConfigWithGallery(c.gallery));
    // The gallery size is streamed to tell failing cases apart.
    EXPECT_EQ(identifier.gallery_status().ok(), c.ok) << c.gallery.size();
    EXPECT_EQ(IdsOf(identifier.GetHumans()), c.humans);
  }
  // A config with no gallery at all leaves the identifier empty.
  EXPECT_TRUE(TrackIdentifier(IdentifierConfig()).GetHumans().empty());
}

TEST(TrackIdentifierTest, RefusalNamesTheFault) {
  const TrackIdentifier identifier(ConfigWithGallery({4, 4}));
  EXPECT_EQ(identifier.gallery_status().code(),
            absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(identifier.gallery_status().message(),
            "Quillon logs: Gallery has humans with invalid or duplicate ids.");
}

// LoadGalleryHumans raises largest from 2 to 7 and keeps the other fields of each record. Loading
// again with 7 and 9 fails because 7 is already held, and neither largest nor humans changes.
TEST(IdentifierUtilsTest, GalleryLoadingRaisesTheLargestIdAndKeepsRecords) {
  std::map<int, Human> humans;
  int largest = 2;
  Gallery gallery;
  Human* human = gallery.add_humans();
  human->set_human_id(7);
  human->set_last_seen_timestamp(99);
  ASSERT_TRUE(LoadGalleryHumans(gallery, &humans, &largest).ok());
  EXPECT_EQ(largest, 7);
  EXPECT_EQ(humans.at(7).last_seen_timestamp(), 99);

  // A repeat of a held id leaves everything as it was.
  gallery.add_humans()->set_human_id(9);
  EXPECT_FALSE(LoadGalleryHumans(gallery, &humans, &largest).ok());
  EXPECT_EQ(largest, 7);
  EXPECT_EQ(humans.size(), 1u);
}

}  // namespace
}  // namespace quillon
