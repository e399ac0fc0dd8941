// OptionsMap is defined in its header; this unit checks that it compiles
// on its own.
#include "korvel/framework/tool/options_map.h"
