/*
 * Registers the Location packet type with the framework's type map under its fully qualified name.
 */
#include "korvel/framework/formats/location.h"

#include "korvel/framework/type_map.h"

namespace korvel {

KORVEL_REGISTER_TYPE(::korvel::Location, "::korvel::Location", nullptr,
                     nullptr);

}  // namespace korvel
