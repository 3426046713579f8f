// Special functions shared by the statistics of the library.
#pragma once

namespace velmora::core::numeric {

// The standard normal distribution function, computed as scipy's ndtr does (erf near 0,
// erfc in the tails), so both tails keep their relative accuracy.
double ndtr(double a);

}  // namespace velmora::core::numeric
