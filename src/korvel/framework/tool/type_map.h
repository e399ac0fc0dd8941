#ifndef KORVEL_FRAMEWORK_TOOL_TYPE_MAP_H_
#define KORVEL_FRAMEWORK_TOOL_TYPE_MAP_H_

// At most one shared object per type, keyed by type identity. Not
// thread-safe.

#include <map>
#include <memory>

#include "korvel/framework/type_id.h"

namespace korvel {
namespace tool {

class TypeMap {
 public:
  template <class T>
  bool Has() const {
    return content_.count(kTypeId<T>) > 0;
  }
  // The object of type T, or null.
  template <class T>
  T* Get() const {
    auto it = content_.find(kTypeId<T>);
    return it == content_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  // Stores `value` as the object of type T, replacing any other.
  template <class T>
  T* Set(std::shared_ptr<T> value) {
    T* result = value.get();
    content_[kTypeId<T>] = std::move(value);
    return result;
  }

 private:
  std::map<TypeId, std::shared_ptr<void>> content_;
};

}  // namespace tool
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_TOOL_TYPE_MAP_H_
