// The scale on which a model's choices weigh its errors.
//
// A caller that models a transform of its series (CadenceModel feeds ln(v + 2) of each
// value v) forecasts the series by turning the model's forecasts back.  Errors that are
// small on the log scale are not small on the series' own: an error of 0.7 at a quiet
// night hour is a factor of two by day.  Given the offset c of such a log transform, a
// model weighs every error it fits or chooses by (least squares of the one-step errors,
// mean absolute error of held-back forecasts) as the difference of e^x - c, the values
// the caller sees; its state and forecasts stay on the scale it was given.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

#include "core/engine/params.hpp"
#include "core/engine/value_limit.hpp"

namespace velmora::core::engine {

struct ValueScale {
    // NaN: errors weighed on the values as given; else values are ln(v + log_offset).
    double log_offset = std::numeric_limits<double>::quiet_NaN();

    bool logged() const { return !std::isnan(log_offset); }
    // The caller's value of a model value.
    double original(double x) const { return logged() ? std::exp(x) - log_offset : x; }
    // The largest value a model on this scale takes: on a log scale e^x - c of a larger x
    // would exceed kLargestValue (and overflow from about 709 on).
    double largest() const { return logged() ? std::log(kLargestValue) : kLargestValue; }
    // The error of `forecast` for the observation `value`, on the caller's scale.
    double error(double value, double forecast) const {
        return logged() ? std::exp(value) - std::exp(forecast) : value - forecast;
    }
};

// Where forecasts of the caller's values stop being reachable: the range of the values
// seen widened by half its width, and by the data's own slope (least squares over the
// window) for every step ahead.  On a log scale a small error of the level at a quiet
// hour is a factor at a busy one; a structure whose forecasts leave this band runs away.
// With values given as logarithms a band of their own holds too (their range widened by
// its whole width): a forecast of a series of 10 to 5,000 may fall far below 10 inside the
// band of the caller's values, down to where it has no logarithm (a logarithm of minus
// infinity), and that runs away as far as one far above the values seen.
struct ForecastBand {
    double lo = 0.0, hi = 0.0, width = 0.0, drift = 0.0;
    ValueScale scale;
    double log_lo = 0.0, log_hi = 0.0, log_width = 0.0, log_drift = 0.0;  // of the logarithms, when logged

    // The band of the window y[0, n) of values given on `scale`.
    static ForecastBand of(const double* y, std::size_t n, const ValueScale& scale);
    // How far the caller's value v forecast h steps ahead lies beyond the band, as a
    // share of the width (0 inside; +inf when v is not finite).
    double excess(double v, std::size_t h) const;
};

// The keyword `log_offset` (absent or None: values as given; else a finite number).
inline ValueScale value_scale(const Params& p) {
    ValueScale s;
    if (auto c = p.number("log_offset")) {
        if (!std::isfinite(*c)) throw std::invalid_argument("keyword 'log_offset' must be a finite number");
        s.log_offset = *c;
    }
    return s;
}

}  // namespace velmora::core::engine
