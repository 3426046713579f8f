/*
 * Forecasts the first column of a matrix by removing a trend (a fitted line, or the previous
 * value) and regressing what is left on its own lags and those of the other columns. Fitting and
 * forecasting both go through residual_matrix and design_rows, so the coefficients meet the same
 * column layout in each. auto_lookback can propose the number of lags beforehand;
 * fit_trend_residual then solves one regression per step ahead and runs forecast_levels over its
 * own training rows to measure the error of each step. Anchors are counted in history rows outside
 * the helpers and in residual rows inside design_rows, which differ by one for Difference.
 */
#include "core/engine/trend_residual.hpp"

#include <algorithm>
#include <cmath>

#include "core/numeric/dense.hpp"
#include "core/stats/acf.hpp"

namespace velmora::core::engine {

namespace {

// Limits only what auto_lookback proposes; a lookback passed to fit_trend_residual is not capped
// by it.
constexpr std::size_t kMaxAutoLookback = 60;

// Least-squares line through (t, y_t), t = 0 .. n-1 (flat for a single row).
void fit_line(const windows::MatrixView& x, double& intercept, double& slope) {
    const std::size_t n = x.rows;
    double mean_t = 0.0, mean_y = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        mean_t += static_cast<double>(t);
        mean_y += x.at(t, 0);
    }
    mean_t /= static_cast<double>(n);
    mean_y /= static_cast<double>(n);
    double stt = 0.0, sty = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
        // Working with deviations from the means gives the slope directly: y = 1, 3, 5 has stt = 2
        // and sty = 4, so slope 2 and intercept 3 - 2 * 1 = 1.
        const double dt = static_cast<double>(t) - mean_t;
        stt += dt * dt;
        sty += dt * (x.at(t, 0) - mean_y);
    }
    // A single row has stt = 0, and the line is then its own value.
    slope = stt > 0.0 ? sty / stt : 0.0;
    intercept = mean_y - slope * mean_t;
}

// The residual series with the exogenous columns beside it, row-major: row j of the
// history (Linear) or the change into row j + 1 (Difference).
std::vector<double> residual_matrix(const windows::MatrixView& h, TrendKind trend, double intercept, double slope,
                                    double t0, std::size_t& rows) {
    const std::size_t cols = h.cols;
    // The first row has no earlier value to subtract, so Difference yields one row fewer: 5, 7, 10
    // becomes 2, 3.
    const std::size_t skip = trend == TrendKind::Difference ? 1 : 0;
    rows = h.rows > skip ? h.rows - skip : 0;
    std::vector<double> r(rows * cols);
    for (std::size_t j = 0; j < rows; ++j) {
        const std::size_t src = j + skip;
        const double y = h.at(src, 0);
        // t0 is the time of row 0 of h on the scale the line was fitted on, so a later stretch of
        // the series is measured against the same line.
        r[j * cols] = trend == TrendKind::Difference ? y - h.at(src - 1, 0)
                                                     : y - (intercept + slope * (t0 + static_cast<double>(src)));
        for (std::size_t c = 1; c < cols; ++c) r[j * cols + c] = h.at(src, c);
    }
    return r;
}

// Design rows (constant, then the L lags of every column, oldest first) of the residual
// anchors [first, first + count), row-major.
std::vector<double> design_rows(const std::vector<double>& r, std::size_t rows, std::size_t cols, std::size_t lookback,
                                std::size_t first, std::size_t count) {
    windows::MatrixView view{r.data(), rows, cols, cols};
    windows::Plan plan;
    plan.first_anchor = first;
    plan.windows = count;
    plan.rows_per_window = 1;
    // Each column owns a block of lookback positions after the constant: with 2 columns and 3 lags
    // the width is 7, column 0 taking 1 to 3 and column 1 taking 4 to 6.
    plan.width = 1 + lookback * cols;
    for (std::size_t c = 0; c < cols; ++c) {
        windows::Gather g;
        g.column = c;
        g.offsets = windows::lookback_offsets(lookback);
        g.pos = 1 + c * lookback;
        plan.gathers.push_back(std::move(g));
    }
    std::vector<double> out(count * plan.width, 1.0);  // position 0 stays the constant
    if (count > 0) windows::fill(view, plan, out.data());
    return out;
}

}  // namespace

// Enough for exactly one window. With lookback 3 and horizon 2 that is 5 rows, or 6 for
// Difference, which loses one.
std::size_t min_training_rows(TrendKind trend, std::size_t lookback, std::size_t horizon) {
    return lookback + horizon + (trend == TrendKind::Difference ? 1 : 0);
}

// Counted in history rows. With lookback 3, Difference starts at 4, because its first three
// changes are those into rows 1 to 3.
std::size_t first_usable_anchor(const TrendResidualFit& fit) {
    return fit.lookback + (fit.trend == TrendKind::Difference ? 1 : 0);
}

std::size_t auto_lookback(const windows::MatrixView& x, TrendKind trend, std::size_t horizon) {
    // 0 tells the caller that not even one lag can be fitted; past this point n is at least
    // horizon + 1.
    if (x.rows < min_training_rows(trend, 1, horizon)) return 0;
    double intercept = 0.0, slope = 0.0;
    if (trend == TrendKind::Linear) fit_line(x, intercept, slope);
    std::size_t n = 0;
    const std::vector<double> r = residual_matrix(x, trend, intercept, slope, 0.0, n);
    // Keep at least twice as many windows as unknowns: n - L - P + 1 >= 2 (1 + L cols).
    const std::size_t cols = x.cols;
    // Solved for L, the rule gives (n - 1 - P) / (2 cols + 1): n = 100, P = 5 and one column allow
    // 94 / 3 = 31 lags, leaving 65 windows for 32 unknowns. The condition keeps the unsigned
    // subtraction from wrapping.
    std::size_t cap = n + 1 > horizon + 2 ? (n + 1 - horizon - 2) / (2 * cols + 1) : 0;
    cap = std::min(std::max<std::size_t>(cap, 1), kMaxAutoLookback);
    // One lag beyond cap is computed so that a peak at cap itself can be compared with its right
    // neighbour.
    const std::size_t maxlag = std::min(cap + 1, n - 1);
    if (maxlag < 2) return 1;

    std::vector<double> xo(n);
    double mean = 0.0;
    for (std::size_t j = 0; j < n; ++j) mean += r[j * cols];
    mean /= static_cast<double>(n);
    for (std::size_t j = 0; j < n; ++j) xo[j] = r[j * cols] - mean;
    std::vector<double> sums(maxlag + 1);
    stats::lag_sums(xo.data(), n, maxlag, false, sums.data());
    // Written as a negation so that a NaN sum returns here too, before the division below.
    if (!(sums[0] > 0.0)) return 1;  // a constant residual: nothing to learn from lags
    std::vector<double> acf(maxlag + 1);
    for (std::size_t k = 0; k <= maxlag; ++k) acf[k] = sums[k] / sums[0];

    // A seasonal peak: the window then spans one season.
    std::size_t best = 0;
    // The highest local maximum above 0.2 wins, and on a tie the shorter lag stays. Correlations
    // 0.1, 0.3, 0.6, 0.2 at lags 1 to 4 give 3.
    for (std::size_t k = 2; k <= cap && k < maxlag; ++k) {
        if (acf[k] > 0.2 && acf[k] >= acf[k - 1] && acf[k] >= acf[k + 1] && (best == 0 || acf[k] > acf[best])) best = k;
    }
    if (best != 0) return best;
    // Otherwise the short memory: the lags from 1 on that stay significant.
    const double bound = 2.0 / std::sqrt(static_cast<double>(n));
    // The run ends at the first lag within the bound, whatever comes later, and the sign does not
    // matter. For n = 100 the bound is 0.2, so 0.7, -0.4, 0.1 gives 2.
    std::size_t run = 0;
    while (run + 1 <= cap && std::fabs(acf[run + 1]) > bound) ++run;
    return std::max<std::size_t>(run, 1);
}

bool fit_trend_residual(const windows::MatrixView& x, TrendKind trend, std::size_t lookback, std::size_t horizon,
                        TrendResidualFit& out, std::string& error) {
    // This check guarantees at least one window, which the division by count further down relies
    // on. On failure only error is set and out keeps its old contents.
    const std::size_t need = min_training_rows(trend, lookback, horizon);
    if (x.rows < need) {
        error = "too few rows to fit: lookback " + std::to_string(lookback) + " and horizon " +
                std::to_string(horizon) + " need at least " + std::to_string(need) + " rows, got " +
                std::to_string(x.rows);
        return false;
    }
    TrendResidualFit f;
    f.trend = trend;
    f.lookback = lookback;
    f.horizon = horizon;
    f.columns = x.cols;
    f.n_train = x.rows;
    if (trend == TrendKind::Linear) fit_line(x, f.intercept, f.slope);

    std::size_t n = 0;
    const std::vector<double> r = residual_matrix(x, trend, f.intercept, f.slope, 0.0, n);
    const std::size_t count = windows::window_count(n, lookback, horizon);
    const std::size_t width = f.design_width();
    const std::vector<double> rows = design_rows(r, n, x.cols, lookback, lookback, count);
    std::vector<double> z(count * width);  // column-major for the solver
    for (std::size_t w = 0; w < count; ++w)
        for (std::size_t c = 0; c < width; ++c) z[c * count + w] = rows[w * width + c];
    f.coef.assign(horizon * width, 0.0);
    std::vector<double> target(count), beta;
    // Every step has its own coefficients over the same lags, so no forecast is fed back as an
    // input to a later step. The target is the residual s rows after the anchor, not the level.
    for (std::size_t s = 0; s < horizon; ++s) {
        for (std::size_t w = 0; w < count; ++w) target[w] = r[(lookback + w + s) * x.cols];
        numeric::least_squares(z.data(), count, width, target.data(), beta);
        std::copy(beta.begin(), beta.end(), f.coef.begin() + static_cast<std::ptrdiff_t>(s * width));
    }

    // In-sample level errors of every step, over the training windows.
    const std::size_t first = first_usable_anchor(f);
    std::vector<double> pred(count * horizon);
    forecast_levels(f, x, 0.0, first, count, horizon, pred.data());
    f.spread.assign(horizon, 0.0);
    for (std::size_t s = 0; s < horizon; ++s) {
        double sse = 0.0;
        for (std::size_t w = 0; w < count; ++w) {
            const double e = x.at(first + w + s, 0) - pred[w * horizon + s];
            sse += e * e;
        }
        // Root mean square error on the scale of the series. For Difference the predicted changes
        // are summed, so a step's error includes those of the steps before it.
        f.spread[s] = std::sqrt(sse / static_cast<double>(count));
    }
    out = std::move(f);
    return true;
}

// Writes anchors rows of steps levels to out, row-major. The history needs the column layout of
// the training data, first_anchor must be at least first_usable_anchor(fit), and steps may not
// exceed the fitted horizon, since coef holds one row per fitted step.
void forecast_levels(const TrendResidualFit& fit, const windows::MatrixView& h, double t0, std::size_t first_anchor,
                     std::size_t anchors, std::size_t steps, double* out) {
    const std::size_t skip = fit.trend == TrendKind::Difference ? 1 : 0;
    std::size_t n = 0;
    const std::vector<double> r = residual_matrix(h, fit.trend, fit.intercept, fit.slope, t0, n);
    const std::size_t width = fit.design_width();
    // Subtracting skip turns a history row into the residual row that describes the change into
    // it.
    const std::vector<double> rows = design_rows(r, n, h.cols, fit.lookback, first_anchor - skip, anchors);
    for (std::size_t w = 0; w < anchors; ++w) {
        const std::size_t a = first_anchor + w;
        const double* d = rows.data() + w * width;
        // Changes are added up from the last value before the anchor: after 10, predicted changes
        // of 1 and 2 give 11 and 13.
        double level = skip ? h.at(a - 1, 0) : 0.0;
        for (std::size_t s = 0; s < steps; ++s) {
            const double* beta = fit.coef.data() + s * width;
            double v = 0.0;
            for (std::size_t c = 0; c < width; ++c) v += beta[c] * d[c];
            if (skip) {
                level += v;
                out[w * steps + s] = level;
            } else {
                // The line is evaluated at the time of the forecast row, not of the anchor:
                // intercept 1, slope 2, t0 = 100, a = 5, s = 1 and v = 0.5 give 1 + 2 * 106 + 0.5
                // = 213.5.
                out[w * steps + s] = fit.intercept + fit.slope * (t0 + static_cast<double>(a + s)) + v;
            }
        }
    }
}

}  // namespace velmora::core::engine
