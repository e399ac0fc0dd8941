/*
 * Converts a type's run-time name into a readable form using the C++ ABI demangler.
 */
#include "korvel/framework/type_id.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace korvel {

std::string TypeId::name() const {
  const char* mangled = type_info_().name();
  int status = 0;
  // The demangler returns a malloc'ed buffer, which the unique_ptr releases with std::free.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  if (status != 0 || demangled == nullptr) return mangled;
  return demangled.get();
}

}  // namespace korvel
