// Trend-and-residual forecasting of one target with optional exogenous columns.
//
// The series is split into a trend and a residual:
//   - Linear trend: y_t = a + b t fitted by least squares over t = 0 .. n-1; the
//     residual is r_t = y_t - (a + b t);
//   - Difference trend: the level is the previous value; the residual is the change
//     r_t = y_t - y_{t-1} (t >= 1).
// The residual is forecast by a windowed linear model: for every step s of the horizon
// (0 .. P-1) its own least-squares regression (the direct strategy) of r at anchor + s
// on a constant and the L values before the anchor of every column (the residual, then
// each exogenous column as given).  Exogenous columns enter only through their past
// values, so no future exogenous values are needed.  The design rows are laid out by
// the lag-matrix kernel (core/windows/lag_matrix.hpp).
//
// Levels come back by adding the trend (Linear: a + b t) or by cumulating the forecast
// changes from the last value before the anchor (Difference).  The spread of each step
// is the root mean square of the in-sample level errors of that step, from which the
// prediction intervals are drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/windows/lag_matrix.hpp"

namespace velmora::core::engine {

enum class TrendKind { Linear, Difference };

struct TrendResidualFit {
    TrendKind trend = TrendKind::Linear;
    std::size_t lookback = 1;             // L
    std::size_t horizon = 1;              // P
    std::size_t columns = 1;              // 1 + number of exogenous columns
    double intercept = 0.0, slope = 0.0;  // Linear trend
    std::vector<double> coef;             // P rows of design_width(), row-major
    std::vector<double> spread;           // P in-sample root mean square level errors
    std::size_t n_train = 0;              // training rows
    std::size_t design_width() const { return 1 + lookback * columns; }
};

// Rows a fit needs for lookback L and horizon P: one complete window (plus the row the
// first change needs with the Difference trend).
std::size_t min_training_rows(TrendKind trend, std::size_t lookback, std::size_t horizon);

// The lookback chosen from the data: the strongest seasonal autocorrelation peak of the
// residual (a lag >= 2 with autocorrelation above 0.2 that is a local maximum), else the
// run of significant lags from lag 1 (|acf| > 2/sqrt(n)), at least 1; capped so that
// every regression keeps at least twice as many windows as unknowns.  0 when the series
// is too short for any lookback.
std::size_t auto_lookback(const windows::MatrixView& x, TrendKind trend, std::size_t horizon);

// Fits on x (column 0 the target, then the exogenous columns; finite values).  Returns
// false with `error` set when the series is too short for the lookback and horizon.
bool fit_trend_residual(const windows::MatrixView& x, TrendKind trend, std::size_t lookback, std::size_t horizon,
                        TrendResidualFit& out, std::string& error);

// Level forecasts from a history h (rows in time order, the same columns as the
// training input) whose row 0 is training time t0: for every anchor a in
// [first_anchor, first_anchor + anchors), the `steps` (<= P) forecasts of rows a .. a+steps-1
// made from the rows before a, written to out[(a - first_anchor) * steps + s].  Every
// anchor must have a full window before it: first_anchor >= first_usable_anchor().
void forecast_levels(const TrendResidualFit& fit, const windows::MatrixView& h, double t0, std::size_t first_anchor,
                     std::size_t anchors, std::size_t steps, double* out);

// Smallest anchor of a history that has a full window before it.
std::size_t first_usable_anchor(const TrendResidualFit& fit);

}  // namespace velmora::core::engine
