// Report of a pure virtual call: the C++ runtime calls __cxa_pure_virtual
// through the vtable slot of the pure method, with the object still in the
// first argument register. The entry point below keeps that register and
// hands the object to the report, which names the class from its vtable
// (the class under construction or destruction).
#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "base/logging.h"

extern "C" [[noreturn]] void KvReportPureVirtualCall(const void* object);

#if defined(__x86_64__)
asm(R"(
    .text
    .globl __cxa_pure_virtual
    .type __cxa_pure_virtual, @function
__cxa_pure_virtual:
    jmp KvReportPureVirtualCall
    .size __cxa_pure_virtual, .-__cxa_pure_virtual
)");
#endif

extern "C" void KvReportPureVirtualCall(const void* object) {
  const char* name = "(unknown)";
  char buffer[128];
  const std::type_info* type = nullptr;
  if (object != nullptr) {
    const auto* vtable = *static_cast<const std::type_info* const* const*>(object);
    if (vtable != nullptr) type = vtable[-1];
  }
  if (type != nullptr) {
    name = type->name();
    int status = 0;
    size_t length = 0;
    char* demangled = abi::__cxa_demangle(name, nullptr, &length, &status);
    if (status == 0 && demangled != nullptr) {
      std::strncpy(buffer, demangled, sizeof(buffer) - 1);
      buffer[sizeof(buffer) - 1] = '\0';
      name = buffer;
    }
    std::free(demangled);
  }
  LOG(FATAL) << "C++ pure virtual method on class " << name
             << " invoked in constructor/destructor or after free; a "
                "constructor or destructor must not call virtual methods "
                "that the class being built or torn down leaves pure.";
  std::abort();
}
