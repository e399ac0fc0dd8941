#ifndef RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_APPEARANCE_IDENTIFIER_BASE_H_
#define RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_APPEARANCE_IDENTIFIER_BASE_H_

#include <map>
#include <vector>

#include "absl/status/status.h"
#include "research/quillon/framework/identify/identifier_config.pb.h"
#include "research/quillon/proto/appearance.pb.h"

namespace quillon {

// Turns tracked appearances into humans with stable ids. Implementations are
// thread-safe.
class AppearanceIdentifierBase {
 public:
  virtual ~AppearanceIdentifierBase() = default;

  // Forgets every human and appearance, then loads the gallery again.
  virtual void Reset() = 0;
  // Sets the `associated_human_id` of each appearance in place.
  virtual absl::Status Identify(std::vector<Appearance>* appearances) = 0;
  // A copy of the humans by id.
  virtual std::map<int, Human> GetHumans() const = 0;
  virtual IdentifierConfig GetIdentifierConfig() const = 0;
};

}  // namespace quillon

#endif  // RESEARCH_QUILLON_FRAMEWORK_IDENTIFY_APPEARANCE_IDENTIFIER_BASE_H_
