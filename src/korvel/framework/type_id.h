#ifndef KORVEL_FRAMEWORK_TYPE_ID_H_
#define KORVEL_FRAMEWORK_TYPE_ID_H_

// The identity of a payload type. Each type has one token, the address of a
// function instantiated for it, so two identities are equal exactly when the
// types are the same; comparing them is one pointer comparison. Identities
// are plain values, usable from any thread and in constant expressions.

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <typeinfo>
#include <utility>

namespace korvel {

class TypeId {
 public:
  template <typename T>
  static constexpr TypeId Of() {
    return TypeId(&TypeInfoOf<T>);
  }

  // The demangled name of the type's run-time type information (the mangled
  // name when demangling fails).
  std::string name() const;
  size_t hash_code() const { return std::hash<const void*>()(token()); }

  friend constexpr bool operator==(TypeId a, TypeId b) {
    return a.type_info_ == b.type_info_;
  }
  friend constexpr bool operator!=(TypeId a, TypeId b) { return !(a == b); }
  // An arbitrary but fixed order, for sorted containers.
  friend bool operator<(TypeId a, TypeId b) {
    return std::less<const void*>()(a.token(), b.token());
  }

  template <typename H>
  friend H AbslHashValue(H h, TypeId id) {
    return H::combine(std::move(h), id.token());
  }

 private:
  using TypeInfoFn = const std::type_info& (*)();

  template <typename T>
  static const std::type_info& TypeInfoOf() {
    return typeid(T);
  }

  constexpr explicit TypeId(TypeInfoFn type_info) : type_info_(type_info) {}
  const void* token() const { return reinterpret_cast<const void*>(type_info_); }

  TypeInfoFn type_info_;
};

template <typename T>
inline constexpr TypeId kTypeId = TypeId::Of<T>();

inline std::ostream& operator<<(std::ostream& os, TypeId id) {
  return os << id.name();
}

}  // namespace korvel

namespace std {
template <>
struct hash<korvel::TypeId> {
  size_t operator()(korvel::TypeId id) const { return id.hash_code(); }
};
}  // namespace std

#endif  // KORVEL_FRAMEWORK_TYPE_ID_H_
