/*
 * Minimises a function of unconstrained parameters by BFGS, with gradients taken from differences
 * of its values. Each round turns the gradient g and the inverse Hessian approximation H into a
 * direction d, halves the step along it until the value falls far enough, then updates H from the
 * step s and the gradient change yv. x, fx and g describe the same point at the start of each
 * round. Calls go through Counted, whose +inf for a non-finite value makes the line search back
 * off.
 */
#include "core/numeric/quasi_newton.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::core::numeric {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Keeps a reference, so the objective must outlive it. Even -inf becomes +inf, so it counts as a
// failed point and not as a minimum.
struct Counted {
    const Objective& f;
    int count = 0;
    double operator()(const double* x) {
        ++count;
        const double v = f(x);
        return std::isfinite(v) ? v : kInf;
    }
};

// Central differences; a side that is not finite falls back to a one-sided difference.
void gradient(Counted& f, std::vector<double>& x, double fx, double rel_step, std::vector<double>& g) {
    const std::size_t k = x.size();
    for (std::size_t i = 0; i < k; ++i) {
        const double xi = x[i];
        // With rel_step 1e-5, xi = 50 moves by 5e-4 and xi = 0.1 by 1e-5: the floor of 1 keeps h
        // from vanishing near zero.
        const double h = rel_step * std::max(1.0, std::fabs(xi));
        x[i] = xi + h;
        const double fp = f(x.data());
        x[i] = xi - h;
        const double fm = f(x.data());
        x[i] = xi;
        if (std::isfinite(fp) && std::isfinite(fm))
            g[i] = (fp - fm) / (2.0 * h);
        else if (std::isfinite(fp))
            g[i] = (fp - fx) / h;
        else if (std::isfinite(fm))
            g[i] = (fx - fm) / h;
        else
            g[i] = 0.0;
    }
}

}  // namespace

BfgsResult minimize_bfgs(const Objective& fn, std::vector<double> x, const BfgsOptions& opt) {
    Counted f{fn};
    BfgsResult res;
    const std::size_t k = x.size();
    double fx = f(x.data());
    res.iterations = 0;
    if (k == 0 || !std::isfinite(fx)) {
        res.x = std::move(x);
        res.value = fx;
        res.evaluations = f.count;
        res.converged = (k == 0);
        return res;
    }
    std::vector<double> H(k * k, 0.0);  // inverse Hessian approximation
    for (std::size_t i = 0; i < k; ++i) H[i * k + i] = 1.0;
    std::vector<double> g(k), gn(k), d(k), xn(k), s(k), yv(k), Hy(k);
    gradient(f, x, fx, opt.step, g);
    for (int it = 0; it < opt.max_iterations; ++it) {
        res.iterations = it + 1;
        double gmax = 0.0;
        for (double v : g) gmax = std::max(gmax, std::fabs(v));
        if (gmax < opt.gradient_tolerance) {
            res.converged = true;
            break;
        }
        double slope = 0.0;
        for (std::size_t i = 0; i < k; ++i) {
            double s_ = 0.0;
            for (std::size_t j = 0; j < k; ++j) s_ -= H[i * k + j] * g[j];
            d[i] = s_;
            slope += s_ * g[i];
        }
        // The negated test also sends a NaN slope to the restart.
        if (!(slope < 0.0)) {  // not a descent direction: restart from steepest descent
            std::fill(H.begin(), H.end(), 0.0);
            for (std::size_t i = 0; i < k; ++i) {
                H[i * k + i] = 1.0;
                d[i] = -g[i];
            }
            slope = 0.0;
            for (std::size_t i = 0; i < k; ++i) slope -= g[i] * g[i];
        }
        // Keep the first trial step moderate: parameters live on a transformed scale.
        double dmax = 0.0;
        for (double v : d) dmax = std::max(dmax, std::fabs(v));
        // A largest component of 8 gives alpha 0.25, so no parameter moves by more than 2 in a
        // trial.
        double alpha = dmax > 2.0 ? 2.0 / dmax : 1.0;
        double fn_ = kInf;
        bool moved = false;
        for (int ls = 0; ls < 40; ++ls) {
            for (std::size_t i = 0; i < k; ++i) xn[i] = x[i] + alpha * d[i];
            fn_ = f(xn.data());
            // With fx = 10, slope = -4 and alpha = 1, the value must fall to 9.9996 or less; +inf
            // fails and halves the step.
            if (fn_ <= fx + 1e-4 * alpha * slope) {
                moved = true;
                break;
            }
            alpha *= 0.5;
        }
        if (!moved) {
            res.converged = true;  // no further decrease along any tried step
            break;
        }
        // Taken before x and g are overwritten, since s and yv need both the old and the new
        // point.
        gradient(f, xn, fn_, opt.step, gn);
        double sy = 0.0;
        for (std::size_t i = 0; i < k; ++i) {
            s[i] = xn[i] - x[i];
            yv[i] = gn[i] - g[i];
            sy += s[i] * yv[i];
        }
        const double improvement = fx - fn_;
        x = xn;
        g = gn;
        const double fold = fx;
        fx = fn_;
        if (improvement <= opt.relative_tolerance * (std::fabs(fold) + opt.relative_tolerance)) {
            res.converged = true;
            break;
        }
        // A positive sy keeps H positive definite; otherwise H is left as it was for the next
        // round.
        if (sy > 1e-12) {
            // H <- (I - rho s y') H (I - rho y s') + rho s s'
            const double rho = 1.0 / sy;
            double yHy = 0.0;
            for (std::size_t i = 0; i < k; ++i) {
                double v = 0.0;
                for (std::size_t j = 0; j < k; ++j) v += H[i * k + j] * yv[j];
                Hy[i] = v;
                yHy += yv[i] * v;
            }
            // Hy is complete before H changes, and this expanded form relies on H being symmetric,
            // which the update preserves.
            for (std::size_t i = 0; i < k; ++i)
                for (std::size_t j = 0; j < k; ++j)
                    H[i * k + j] += rho * ((1.0 + rho * yHy) * s[i] * s[j] - Hy[i] * s[j] - s[i] * Hy[j]);
        }
    }
    res.x = std::move(x);
    res.value = fx;
    res.evaluations = f.count;
    return res;
}

}  // namespace velmora::core::numeric
