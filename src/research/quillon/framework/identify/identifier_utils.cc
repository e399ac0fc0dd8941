#include "research/quillon/framework/identify/identifier_utils.h"

#include <algorithm>
#include <map>

namespace quillon {

absl::Status LoadGalleryHumans(const Gallery& gallery,
                               std::map<int, Human>* humans,
                               int* largest_human_id) {
  std::map<int, Human> loaded = *humans;
  int largest = *largest_human_id;
  for (const Human& human : gallery.humans()) {
    if (human.human_id() < 1 || !loaded.emplace(human.human_id(), human).second) {
      return absl::FailedPreconditionError(
          "Quillon logs: Gallery has humans with invalid or duplicate ids.");
    }
    largest = std::max(largest, human.human_id());
  }
  *humans = std::move(loaded);
  *largest_human_id = largest;
  return absl::OkStatus();
}

}  // namespace quillon
