/*
 * Walks a simplex of d + 1 points downhill using function values alone. The start is clamped into
 * the box and spread into one extra vertex per axis; each round then ranks the vertices and
 * replaces the worst by a reflected, expanded or contracted point, or failing that pulls the rest
 * towards the best. pts[k] and vals[k] describe the same vertex and must change together. Every
 * value comes from eval, which counts the call and turns NaN into +inf.
 */
#include "core/numeric/minimize.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace velmora::core::numeric {

namespace {

// NaN never wins a comparison: map it to +inf so that the ordering stays total.
double clean(double v) { return std::isnan(v) ? std::numeric_limits<double>::infinity() : v; }

}  // namespace

MinimizeResult minimize_box(const std::function<double(const double*)>& f, std::vector<double> x0,
                            const std::vector<double>& lower, const std::vector<double>& upper,
                            const MinimizeOptions& opt) {
    const std::size_t d = x0.size();
    MinimizeResult res;
    auto project = [&](std::vector<double>& x) {
        for (std::size_t i = 0; i < d; ++i) x[i] = std::min(std::max(x[i], lower[i]), upper[i]);
    };
    auto eval = [&](const std::vector<double>& x) {
        ++res.evaluations;
        return clean(f(x.data()));
    };
    project(x0);
    if (d == 0) {
        res.x = x0;
        res.f = eval(x0);
        res.converged = true;
        return res;
    }
    std::vector<double> scale(d);
    for (std::size_t i = 0; i < d; ++i) {
        double w = upper[i] - lower[i];
        // An infinite or zero width cannot serve as the divisor in the size test, so max(1,
        // |x0_i|) stands in: 5 for x0_i = -5 with no upper bound.
        scale[i] = std::isfinite(w) && w > 0 ? w : std::max(1.0, std::fabs(x0[i]));
    }
    // Simplex: x0 and one vertex per axis, stepping away from the nearer bound.
    std::vector<std::vector<double>> pts(d + 1, x0);
    std::vector<double> vals(d + 1);
    for (std::size_t i = 0; i < d; ++i) {
        double step = opt.initial_step * scale[i];
        double up = x0[i] + step, down = x0[i] - step;
        // In a box [0, 1] with x0_i = 0.95 and a step of 0.1, up is 1.05, so the vertex goes to
        // 0.85.
        pts[i + 1][i] = up <= upper[i] ? up : down;
        project(pts[i + 1]);
    }
    for (std::size_t i = 0; i <= d; ++i) vals[i] = eval(pts[i]);

    std::vector<std::size_t> order(d + 1);
    std::vector<double> centroid(d), xr(d), xe(d), xc(d);
    // The budget is checked between rounds only: a round that shrinks spends d + 2 evaluations, so
    // the count can pass the limit by up to d + 1.
    while (res.evaluations < opt.max_evaluations) {
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return vals[a] < vals[b]; });
        std::size_t best = order.front(), worst = order.back(), second = order[d - 1];
        // Ended when values and points have both collapsed.
        double fspread = std::fabs(vals[worst] - vals[best]);
        double size = 0.0;
        for (std::size_t k = 0; k <= d; ++k)
            for (std::size_t i = 0; i < d; ++i) size = std::max(size, std::fabs(pts[k][i] - pts[best][i]) / scale[i]);
        if (std::isfinite(vals[best]) && fspread <= opt.f_tolerance * (std::fabs(vals[best]) + 1e-300) &&
            size <= std::sqrt(opt.x_tolerance)) {
            res.converged = true;
            break;
        }
        // A simplex this small ends the search whatever its values, even if they are all +inf.
        if (size <= opt.x_tolerance) {
            res.converged = true;
            break;
        }
        std::fill(centroid.begin(), centroid.end(), 0.0);
        for (std::size_t k = 0; k <= d; ++k)
            if (k != worst)
                for (std::size_t i = 0; i < d; ++i) centroid[i] += pts[k][i] / static_cast<double>(d);
        // With centroid 1 and worst 3 on an axis, reflection tries -1, expansion -3, and
        // contraction 0 (outside) or 2 (inside), before clamping.
        for (std::size_t i = 0; i < d; ++i) xr[i] = centroid[i] + (centroid[i] - pts[worst][i]);
        project(xr);
        double fr = eval(xr);
        if (fr < vals[best]) {
            for (std::size_t i = 0; i < d; ++i) xe[i] = centroid[i] + 2.0 * (centroid[i] - pts[worst][i]);
            project(xe);
            double fe = eval(xe);
            if (fe < fr) {
                pts[worst] = xe;
                vals[worst] = fe;
            } else {
                pts[worst] = xr;
                vals[worst] = fr;
            }
            continue;
        }
        if (fr < vals[second]) {
            pts[worst] = xr;
            vals[worst] = fr;
            continue;
        }
        // Contraction, outside when the reflection helped at all, else inside.
        bool outside = fr < vals[worst];
        for (std::size_t i = 0; i < d; ++i)
            xc[i] =
                outside ? centroid[i] + 0.5 * (xr[i] - centroid[i]) : centroid[i] + 0.5 * (pts[worst][i] - centroid[i]);
        project(xc);
        double fc = eval(xc);
        if (fc < std::min(fr, vals[worst])) {
            pts[worst] = xc;
            vals[worst] = fc;
            continue;
        }
        // Shrink towards the best vertex.
        for (std::size_t k = 0; k <= d; ++k) {
            if (k == best) continue;
            // Midpoints of two points in the box stay in it, so no clamping is needed. The best
            // vertex is untouched, so the best value cannot rise.
            for (std::size_t i = 0; i < d; ++i) pts[k][i] = pts[best][i] + 0.5 * (pts[k][i] - pts[best][i]);
            vals[k] = eval(pts[k]);
        }
    }
    // The last round may have replaced vertices since order was sorted, so the best is looked up
    // afresh.
    std::size_t best = 0;
    for (std::size_t k = 1; k <= d; ++k)
        if (vals[k] < vals[best]) best = k;
    res.x = pts[best];
    res.f = vals[best];
    return res;
}

}  // namespace velmora::core::numeric
