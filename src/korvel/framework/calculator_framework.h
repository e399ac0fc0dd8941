#ifndef KORVEL_FRAMEWORK_CALCULATOR_FRAMEWORK_H_
#define KORVEL_FRAMEWORK_CALCULATOR_FRAMEWORK_H_

// Everything a calculator's source file needs: the calculator interfaces,
// their context and contract, streams, packets, timestamps and
// REGISTER_CALCULATOR.

#include "korvel/framework/calculator_base.h"
#include "korvel/framework/calculator_context.h"
#include "korvel/framework/calculator_contract.h"
#include "korvel/framework/calculator_registry.h"
#include "korvel/framework/collection_item_id.h"
#include "korvel/framework/counter.h"
#include "korvel/framework/input_stream.h"
#include "korvel/framework/output_side_packet.h"
#include "korvel/framework/output_stream.h"
#include "korvel/framework/packet.h"
#include "korvel/framework/packet_set.h"
#include "korvel/framework/packet_type.h"
#include "korvel/framework/timestamp.h"
#include "research/ostrel/framework/calculator.h"

#endif  // KORVEL_FRAMEWORK_CALCULATOR_FRAMEWORK_H_
