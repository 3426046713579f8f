// Stacked horizon forecasts: forecast s of a holdout holds h values for the timestamps
// s .. s + h - 1, and the forecasts are stored one after another (value k belongs to
// forecast k / h and timestamp k / h + k % h).
#pragma once

#include <cstddef>

namespace velmora::core::stats {

// Number of timestamps that `forecasts` stacked forecasts of `h` values cover:
// forecasts - 1 + h (0 when there are no forecasts).
std::size_t stacked_span(std::size_t forecasts, std::size_t h);

// out[t] = mean of the forecast values that fall on timestamp t, NaN values left out;
// NaN where no value is present.  `pred` holds forecasts * h values; `out` has
// stacked_span(forecasts, h) places.  Sums run in forecast order, as a column mean of
// the forecasts laid under one another does.
void average_stacked(const double* pred, std::size_t forecasts, std::size_t h, double* out);

}  // namespace velmora::core::stats
