#ifndef RESEARCH_QUILLON_FRAMEWORK_GALLERY_GALLERY_ENROLLER_H_
#define RESEARCH_QUILLON_FRAMEWORK_GALLERY_GALLERY_ENROLLER_H_

#include "absl/status/status.h"
#include "research/quillon/proto/gallery.pb.h"

namespace quillon {

// Fills a gallery of known people for the identifiers and the tracker; built
// by name from its configuration (gallery_enroller_factory.h). No
// implementation is registered in this library.
class GalleryEnroller {
 public:
  virtual ~GalleryEnroller() = default;
  // Adds the enrolled people to `gallery`.
  virtual absl::Status Enroll(Gallery* gallery) = 0;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_GALLERY_GALLERY_ENROLLER_H_
