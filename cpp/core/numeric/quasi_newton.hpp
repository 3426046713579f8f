// Unconstrained minimisation of a smooth function of a few parameters (model
// likelihoods): quasi-Newton BFGS with central-difference gradients and a backtracking
// line search.  Bounds are the caller's business, through a transformation of the
// parameters.  Non-finite function values count as +infinity, so a step into a region
// where the model breaks down is shortened, never taken.  Deterministic.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace velmora::core::numeric {

struct BfgsOptions {
    int max_iterations = 100;
    double gradient_tolerance = 1e-5;   // stop when max |g_i| falls below it
    double relative_tolerance = 1e-10;  // or when f improves by less than this share
    double step = 1e-5;                 // finite-difference step, relative to max(1, |x_i|)
};

struct BfgsResult {
    std::vector<double> x;
    double value = 0.0;
    int iterations = 0;
    int evaluations = 0;
    bool converged = false;
};

using Objective = std::function<double(const double*)>;

BfgsResult minimize_bfgs(const Objective& f, std::vector<double> x0, const BfgsOptions& options = {});

}  // namespace velmora::core::numeric
