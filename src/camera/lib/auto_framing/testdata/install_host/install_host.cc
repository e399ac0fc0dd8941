// A host built against the installed library: refuses a default stream
// description and calls before Initialize, and exits 0 when it all behaves.
#include <cstdio>
#include <memory>

#include "camera/lib/auto_framing/auto_framing_lumo.h"

int main() {
  std::unique_ptr<lumo::AutoFramingLumo> lumo = lumo::AutoFramingLumo::Create();
  if (lumo == nullptr) return 1;
  if (lumo->NotifyFrame(1)) return 2;
  if (lumo->Initialize(lumo::AutoFramingLumo::Options(), nullptr, nullptr)) {
    return 3;
  }
  std::puts("install_host: OK");
  return 0;
}
