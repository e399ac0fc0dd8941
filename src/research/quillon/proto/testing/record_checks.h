#ifndef RESEARCH_QUILLON_PROTO_TESTING_RECORD_CHECKS_H_
#define RESEARCH_QUILLON_PROTO_TESTING_RECORD_CHECKS_H_

#include <set>
#include <string>
#include <vector>

#include "google/protobuf/message.h"
#include "gtest/gtest.h"

namespace quillon::testing {

// Parses `text` into `message` (cleared first). Fails on a parse error.
::testing::AssertionResult ParseRecord(const std::string& text,
                                       google::protobuf::Message* message);

// Succeeds when every field reachable from the type of `message` is set
// somewhere in it: in some element of a repeated field, in some nested
// record, each oneof member in at least one record. Lists the fields never set.
// Fields holding a type named in `opaque_types` must be set, but the fields
// inside that type are not required (they are checked where it is defined).
::testing::AssertionResult SetsEveryField(
    const google::protobuf::Message& message,
    const std::set<std::string>& opaque_types = {});

// The same over several records of one type together, for records whose
// oneof cases cannot all be set in one record.
::testing::AssertionResult SetEveryField(
    const std::vector<const google::protobuf::Message*>& messages,
    const std::set<std::string>& opaque_types = {});

// Succeeds when `message` comes back equal from its wire form and from its
// text form.
::testing::AssertionResult RoundTrips(const google::protobuf::Message& message);

}  // namespace quillon::testing

#endif  // RESEARCH_QUILLON_PROTO_TESTING_RECORD_CHECKS_H_
