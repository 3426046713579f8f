/*
 * Scales the argument by 1/sqrt(2), then uses erf for |a| below 1 and erfc beyond.
 */
#include "core/numeric/special.hpp"

#include <cmath>

namespace velmora::core::numeric {

double ndtr(double a) {
    const double x = a * M_SQRT1_2;
    const double z = std::fabs(x);
    if (z < M_SQRT1_2) return 0.5 + 0.5 * std::erf(x);
    double y = 0.5 * std::erfc(z);
    if (x > 0) y = 1.0 - y;
    return y;
}

}  // namespace velmora::core::numeric
