// Registers the image frame packet type under its framework name.

#include "korvel/framework/formats/image_frame.h"
#include "korvel/framework/type_map.h"

namespace korvel {

KORVEL_REGISTER_TYPE(::korvel::ImageFrame, "::ostrel::ImageFrame", nullptr,
                     nullptr);

}  // namespace korvel
