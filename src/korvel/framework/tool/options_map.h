#ifndef KORVEL_FRAMEWORK_TOOL_OPTIONS_MAP_H_
#define KORVEL_FRAMEWORK_TOOL_OPTIONS_MAP_H_

// Typed, cached access to a node's options message. A node carries the
// message either as the `ext` extension of its `options` field or as an
// entry of its `node_options` list; `OptionsMap::Get<T>()` reads whichever
// is used, once per type. The map borrows the node configuration, which
// must outlive it. Not thread-safe: the cache fills on first access.

#include <memory>

#include "korvel/framework/calculator.pb.h"
#include "korvel/framework/calculator_options.pb.h"
#include "korvel/framework/tool/type_map.h"

namespace korvel {
namespace tool {

// Whether T is an extension `ext` of ostrel.CalculatorOptions.
template <class T>
concept CalculatorOptionsExtension =
    requires(const ostrel::CalculatorOptions& options) {
      options.HasExtension(T::ext);
    };

// The T extension of `options` when present, else null. Null for a T that
// does not extend ostrel.CalculatorOptions.
template <class T>
const T* GetExtension(const ostrel::CalculatorOptions& options) {
  if constexpr (CalculatorOptionsExtension<T>) {
    if (options.HasExtension(T::ext)) return &options.GetExtension(T::ext);
  }
  return nullptr;
}

// Unpacks into `result` every entry of the node's `node_options` of type T;
// the last one wins. With none, `result` is left unchanged.
template <class T>
void GetNodeOptions(const ostrel::CalculatorGraphConfig::Node& node_config,
                    T* result) {
  for (const google::protobuf::Any& options : node_config.node_options()) {
    if (options.Is<T>()) options.UnpackTo(result);
  }
}

class OptionsMap {
 public:
  // Uses `node_config` from now on; returns this map.
  OptionsMap& Initialize(const ostrel::CalculatorGraphConfig::Node& node_config) {
    node_config_ = &node_config;
    return *this;
  }

  // The node's options of type T: the extension of `options` when the node
  // has an `options` field (a default T when it lacks the extension), else
  // the `node_options` entry of type T, else a default T. The reference
  // stays valid while the map lives.
  template <class T>
  const T& Get() const {
    if (T* cached = options_.Get<T>()) return *cached;
    T* result = options_.Set(std::make_shared<T>());
    if (node_config_ != &ostrel::CalculatorGraphConfig::Node::default_instance() &&
        node_config_->has_options()) {
      if (const T* extension = GetExtension<T>(node_config_->options())) {
        *result = *extension;
      }
    } else {
      GetNodeOptions(*node_config_, result);
    }
    return *result;
  }

 private:
  const ostrel::CalculatorGraphConfig::Node* node_config_ =
      &ostrel::CalculatorGraphConfig::Node::default_instance();
  mutable TypeMap options_;
};

}  // namespace tool
}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_TOOL_OPTIONS_MAP_H_
