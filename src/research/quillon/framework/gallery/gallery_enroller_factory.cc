/*
 * Resolves and builds gallery enrollers by the case chosen in the configuration's input_type,
 * through the shared module-factory helpers and a two-entry alias table.
 */
#include "research/quillon/framework/gallery/gallery_enroller_factory.h"

#include <utility>

#include "research/quillon/framework/module_factory.h"

namespace quillon {
namespace {

constexpr std::pair<int, const char*> kAliases[] = {
    {1, "ImageListEnroller"},
    {2, "ExistingGalleryEnroller"},
};

constexpr ModuleFamily kGalleryEnrollers = {
    "GalleryEnrollerAliasRegisterer::IsValidAlias(gallery_enroller_class)",
    "Cannot find gallery_enroller with alias: ", kAliases};

}  // namespace

absl::StatusOr<std::string> GetGalleryEnrollerClassName(
    const GalleryEnrollerConfig& config) {
  return GetModuleClassName<GalleryEnroller>(kGalleryEnrollers,
                                             config.input_type_case(), KV_LOC);
}

absl::StatusOr<std::unique_ptr<GalleryEnroller>> CreateGalleryEnroller(
    const GalleryEnrollerConfig& config) {
  // Returned unchanged: enrollers have no replication policy step after creation.
  return CreateModule<GalleryEnroller>(
      kGalleryEnrollers, config.input_type_case(), config, KV_LOC);
}

}  // namespace quillon
