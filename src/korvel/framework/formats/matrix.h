#ifndef KORVEL_FRAMEWORK_FORMATS_MATRIX_H_
#define KORVEL_FRAMEWORK_FORMATS_MATRIX_H_

#include "Eigen/Core"

namespace korvel {

// The dense float matrix packet type: dynamic size, column-major.
using Matrix = Eigen::MatrixXf;

}  // namespace korvel

#endif  // KORVEL_FRAMEWORK_FORMATS_MATRIX_H_
