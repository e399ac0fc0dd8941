#ifndef KORVEL_FRAMEWORK_FORMATS_LOCATION_H_
#define KORVEL_FRAMEWORK_FORMATS_LOCATION_H_

// The location packet type: where an object is in an image, as an
// `ostrel.LocationData` record. A plain value.

#include "korvel/framework/formats/location_data.pb.h"

namespace korvel {

class Location {
 public:
  Location() = default;
  explicit Location(const ostrel::LocationData& location_data)
      : location_data_(location_data) {}

  const ostrel::LocationData& ConvertToProto() const { return location_data_; }

 private:
  ostrel::LocationData location_data_;
};

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_FORMATS_LOCATION_H_
