/*
 * Turns the index of an extreme, or of the point where enough absolute mass has gathered, into a
 * fraction of the series length. The four extreme functions pair an index search with
 * first_location or last_location; location_if_no_nan uses the same two conversions, so both
 * routes round alike.
 */
#include "core/features/locations.hpp"

#include <cmath>

#include "core/numeric/npexact.hpp"
#include "core/numeric/vectorized.hpp"

namespace velmora::core::features {

namespace {

// The reversed-series index of the first extreme is n - 1 - (index of its last
// occurrence); a NaN is the extreme, so the last NaN wins.
template <bool Max>
std::size_t last_extreme(const double* x, std::size_t n) {
    if (numeric::has_nan(x, n)) {
        // Scans from the back and stops at the last NaN, so amax and amin below run on numbers
        // only.
        for (std::size_t i = n; i-- > 0;) {
            if (std::isnan(x[i])) return i;
        }
    }
    const double m = Max ? numeric::amax(x, n) : numeric::amin(x, n);
    return numeric::vec::find_last(x, n, m);
}

}  // namespace

namespace {

double first_location(std::size_t i, std::size_t n) { return static_cast<double>(i) / static_cast<double>(n); }

double last_location(std::size_t i, std::size_t n) {
    // Counts from the far end: with n = 4, index 3 gives 1.0 and index 0 gives 0.25, where
    // first_location gives 0.75 and 0.0.
    return 1.0 - static_cast<double>(n - 1 - i) / static_cast<double>(n);
}

}  // namespace

double first_location_of_minimum(const double* x, std::size_t n) { return first_location(numeric::argmin(x, n), n); }

double first_location_of_maximum(const double* x, std::size_t n) { return first_location(numeric::argmax(x, n), n); }

double last_location_of_minimum(const double* x, std::size_t n) { return last_location(last_extreme<false>(x, n), n); }

double last_location_of_maximum(const double* x, std::size_t n) { return last_location(last_extreme<true>(x, n), n); }

bool location_if_no_nan(const double* x, std::size_t n, bool maximum, bool last, double* out) {
    std::size_t i = 0;
    if (!numeric::vec::extreme_location_if_no_nan(x, n, maximum, last, i)) return false;
    *out = last ? last_location(i, n) : first_location(i, n);
    return true;
}

double index_mass_quantile(const double* x, std::size_t n, double q) {
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += std::fabs(x[i]);
    // Without this test every quotient below would be NaN and the loop would run for nothing.
    if (s == 0.0 || std::isnan(s)) return numeric::kNaN;
    double c = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        c += std::fabs(x[k]);
        // For {1, -1, 2} and q = 0.5 the total is 4 and the shares are 0.25 then 0.5, so k = 1 and
        // the result is 2/3. c repeats the additions of s in the same order, so the last share of
        // a finite total is exactly 1 and q = 1 is reached.
        if (c / s >= q) return static_cast<double>(k + 1) / static_cast<double>(n);
    }
    return numeric::kNaN;
}

}  // namespace velmora::core::features
