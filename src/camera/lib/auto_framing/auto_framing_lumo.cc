/*
 * Gives the interface its out-of-line destructor and a factory that returns the implementation as
 * the interface type.
 */
#include "camera/lib/auto_framing/auto_framing_lumo.h"

#include <memory>

#include "camera/lib/auto_framing/auto_framing_lumo_impl.h"

namespace lumo {

AutoFramingLumo::~AutoFramingLumo() = default;

std::unique_ptr<AutoFramingLumo> AutoFramingLumo::Create() {
  return std::make_unique<AutoFramingLumoImpl>();
}

}  // namespace lumo
