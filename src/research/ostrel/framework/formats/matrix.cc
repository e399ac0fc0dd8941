// Registers the matrix packet types under their framework names.

#include <vector>

#include "korvel/framework/formats/matrix.h"
#include "korvel/framework/formats/matrix_data.pb.h"
#include "korvel/framework/type_map.h"

namespace korvel {

using MatrixVector = std::vector<Matrix>;

// Registers korvel::Matrix under the text of an Eigen dynamic-size float matrix type name. Lookups
// must match this string exactly as written.
KORVEL_REGISTER_TYPE(::korvel::Matrix, "::Eigen::Matrix<float,-1,-1,0,-1,-1>",
                     nullptr, nullptr);
KORVEL_REGISTER_TYPE(::ostrel::MatrixData, "::ostrel::MatrixData", nullptr,
                     nullptr);
// The vector alias needs its own registration, under the std::vector spelling of the same element
// name.
KORVEL_REGISTER_TYPE(MatrixVector,
                     "::std::vector<::Eigen::Matrix<float,-1,-1,0,-1,-1>>",
                     nullptr, nullptr);

}  // namespace korvel
