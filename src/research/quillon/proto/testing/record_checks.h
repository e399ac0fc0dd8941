#ifndef RESEARCH_QUILLON_PROTO_TESTING_RECORD_CHECKS_H_
#define RESEARCH_QUILLON_PROTO_TESTING_RECORD_CHECKS_H_

#include <string>

#include "google/protobuf/message.h"
#include "gtest/gtest.h"

namespace quillon::testing {

// Parses `text` into `message` (cleared first). Fails on a parse error.
::testing::AssertionResult ParseRecord(const std::string& text,
                                       google::protobuf::Message* message);

// Succeeds when every field reachable from the type of `message` is set
// somewhere in it: in some element of a repeated field, in some nested
// record, each oneof member in at least one record. Lists the fields never set.
::testing::AssertionResult SetsEveryField(
    const google::protobuf::Message& message);

// Succeeds when `message` comes back equal from its wire form and from its
// text form.
::testing::AssertionResult RoundTrips(const google::protobuf::Message& message);

}  // namespace quillon::testing

#endif  // RESEARCH_QUILLON_PROTO_TESTING_RECORD_CHECKS_H_
