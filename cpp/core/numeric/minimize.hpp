// Derivative-free minimisation inside a box: Nelder-Mead whose trial points are
// projected onto the bounds.  Deterministic (no random restarts), tolerant of
// objectives that return +inf or NaN for infeasible points (they count as worse than
// every finite value), and cheap enough for the handful of parameters of smoothing and
// ARMA models fitted many times.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace velmora::core::numeric {

struct MinimizeOptions {
    std::size_t max_evaluations = 2000;
    double f_tolerance = 1e-10;  // relative spread of the simplex values that ends the search
    double x_tolerance = 1e-8;   // simplex size (relative to the box) that ends the search
    double initial_step = 0.1;   // first simplex edge, as a fraction of each box width
};

struct MinimizeResult {
    std::vector<double> x;
    double f = 0.0;
    std::size_t evaluations = 0;
    bool converged = false;
};

// Minimise f over lower <= x <= upper from x0 (projected into the box first).  An
// unbounded side may be +-inf; its simplex edge is then initial_step * max(1, |x0_i|).
MinimizeResult minimize_box(const std::function<double(const double*)>& f, std::vector<double> x0,
                            const std::vector<double>& lower, const std::vector<double>& upper,
                            const MinimizeOptions& options = {});

}  // namespace velmora::core::numeric
