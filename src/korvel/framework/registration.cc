/*
 * Implements RegistrationToken, which owns a one-shot unregister callback. A move hands that
 * callback to the new token and clears the old one, and Combine bundles several tokens under one
 * callback. Also provides the fixed set of top namespaces, plus helpers that normalize and shorten
 * registered names and that stop the program on a duplicate registration.
 */
#include "korvel/framework/registration.h"

#include <cstdlib>
#include <memory>

#include "base/logging.h"

namespace korvel {

RegistrationToken::RegistrationToken(RegistrationToken&& other) noexcept
    : unregisterer_(std::move(other.unregisterer_)) {
  // The moved-from state of a std::function is unspecified, so it is cleared explicitly to keep
  // the old token from unregistering too.
  other.unregisterer_ = nullptr;
}

RegistrationToken& RegistrationToken::operator=(
    RegistrationToken&& other) noexcept {
  // Without this check, a self-move would clear the token's own callback. Any callback the target
  // already held is dropped without being run.
  if (this != &other) {
    unregisterer_ = std::move(other.unregisterer_);
    other.unregisterer_ = nullptr;
  }
  return *this;
}

void RegistrationToken::Unregister() {
  if (unregisterer_ == nullptr) return;
  // The member is cleared before the call, so a second or re-entrant Unregister is a no-op and the
  // callback runs at most once.
  std::function<void()> unregisterer = std::move(unregisterer_);
  unregisterer_ = nullptr;
  unregisterer();
}

RegistrationToken RegistrationToken::Combine(
    std::vector<RegistrationToken> tokens) {
  // std::function needs a copyable callable and the tokens are move-only, so they are held behind
  // a shared_ptr.
  auto shared = std::make_shared<std::vector<RegistrationToken>>(std::move(tokens));
  return RegistrationToken([shared]() {
    for (RegistrationToken& token : *shared) token.Unregister();
  });
}

const absl::flat_hash_set<std::string>& NamespaceAllowlist::TopNamespaces() {
  // Allocated once and never freed, so the set stays usable during static destruction.
  static const absl::flat_hash_set<std::string>* const namespaces =
      new absl::flat_hash_set<std::string>({
          "korvel",
          "ostrel",
          "ostrel::internal",
          "ostrel::tool",
      });
  return *namespaces;
}

namespace registration_internal {

std::string GetNormalizedName(absl::string_view name) {
  std::vector<absl::string_view> names = absl::StrSplit(name, "::");
  // "::a::b" splits into "", "a", "b"; the empty first piece is dropped, giving "a::b". "Foo"
  // stays "Foo", and "a::b" fails the check.
  if (names[0].empty()) {
    names.erase(names.begin());
  } else {
    CHECK_EQ(1, names.size())
        << "A registered class name must be either fully qualified with a "
           "leading :: or unqualified, got: "
        << name;
  }
  return absl::StrJoin(names, "::");
}

std::string GetAdjustedName(absl::string_view name) {
  const size_t last = name.rfind("::");
  if (last == absl::string_view::npos) return std::string(name);
  // Only the whole prefix before the last "::" is compared: "ostrel::tool::Foo" becomes "Foo",
  // while "ostrel::tool::x::Foo" is returned unchanged.
  if (!NamespaceAllowlist::TopNamespaces().contains(name.substr(0, last))) {
    return std::string(name);
  }
  return std::string(name.substr(last + 2));
}

void FatalAlreadyRegistered(absl::string_view name) {
  LOG(FATAL) << "Function with name " << name << " already registered.";
  // Makes sure the function never returns.
  abort();
}

}  // namespace registration_internal
}  // namespace korvel
