#ifndef RESEARCH_QUILLON_FRAMEWORK_GALLERY_GALLERY_ENROLLER_FACTORY_H_
#define RESEARCH_QUILLON_FRAMEWORK_GALLERY_GALLERY_ENROLLER_FACTORY_H_

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "research/quillon/framework/gallery/gallery_enroller.h"
#include "research/quillon/framework/gallery/gallery_enroller_config.pb.h"

namespace quillon {

// The registered alias of the class that `config` selects; INTERNAL
// "... Cannot find gallery_enroller with alias: <alias>" when none is
// registered.
absl::StatusOr<std::string> GetGalleryEnrollerClassName(
    const GalleryEnrollerConfig& config);

// A new gallery enroller of the class that `config` selects, built by its
// registered creator from `config`; owned by the caller.
absl::StatusOr<std::unique_ptr<GalleryEnroller>> CreateGalleryEnroller(
    const GalleryEnrollerConfig& config);

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_GALLERY_GALLERY_ENROLLER_FACTORY_H_
