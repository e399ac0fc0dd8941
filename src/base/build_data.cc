/*
 * Returns the build timestamp, which the build must define as KV_BUILD_TIMESTAMP; compilation
 * fails without it.
 */
#include "base/build_data.h"

#ifndef KV_BUILD_TIMESTAMP
#error "KV_BUILD_TIMESTAMP must be defined by the build"
#endif

int64_t BuildData::TimestampAsInt() { return KV_BUILD_TIMESTAMP; }
