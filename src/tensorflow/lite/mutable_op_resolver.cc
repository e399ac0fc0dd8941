/*
 * Keeps registrations in two ordered maps: builtins keyed by (operator code, version) and customs
 * by (name, version). FindOp returns null for a pair never added, with no fallback to another
 * version. The Add methods store one stamped copy of the registration per version in their range,
 * and an add for an existing pair overwrites it.
 */
#include "tensorflow/lite/mutable_op_resolver.h"

namespace tflite {

const TfLiteRegistration* MutableOpResolver::FindOp(tflite::BuiltinOperator op,
                                                    int version) const {
  auto it = builtins_.find({static_cast<int>(op), version});
  return it == builtins_.end() ? nullptr : &it->second;
}

const TfLiteRegistration* MutableOpResolver::FindOp(const char* op,
                                                    int version) const {
  auto it = customs_.find({op, version});
  return it == customs_.end() ? nullptr : &it->second;
}

void MutableOpResolver::AddBuiltin(tflite::BuiltinOperator op,
                                   const TfLiteRegistration* registration,
                                   int min_version, int max_version) {
  // When min_version is greater than max_version, nothing is added.
  for (int version = min_version; version <= max_version; ++version) {
    TfLiteRegistration r = *registration;
    r.builtin_code = static_cast<int32_t>(op);
    // Cleared so that a builtin entry never carries a custom name from the source registration.
    r.custom_name = nullptr;
    r.version = version;
    // Assignment replaces any earlier entry for the same op and version.
    builtins_[{static_cast<int>(op), version}] = r;
  }
}

void MutableOpResolver::AddCustom(const char* name,
                                  const TfLiteRegistration* registration,
                                  int min_version, int max_version) {
  for (int version = min_version; version <= max_version; ++version) {
    TfLiteRegistration r = *registration;
    r.builtin_code = static_cast<int32_t>(BuiltinOperator_CUSTOM);
    r.version = version;
    auto it = customs_.insert_or_assign({name, version}, r).first;
    // custom_name points into the map key's own string, since std::map nodes never move; it stays
    // valid for as long as that entry exists.
    it->second.custom_name = it->first.first.c_str();
  }
}

}  // namespace tflite
