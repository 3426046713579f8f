// Season lengths found in a series, from the peaks of its autocorrelation.
//
// The series is freed of its linear trend (or differenced, when what is left still
// moves slowly), its autocorrelation is computed up to half its length, and the lags
// where it has a local maximum clearly above noise are the candidates.  The strongest
// candidate is the first season; a further candidate counts as its own season only when
// it is not a multiple or a part of one already chosen (within
// max(1 lag, sub_season_percent_delta percent)), unless its correlation stands above
// those of the neighbouring multiples (a week of 7 days in daily-hours data, say).
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::core::engine {

// Up to max_num_seasons season lengths (>= 2), strongest first; empty when none is
// found or the series is shorter than 8.  max_period (0 = no limit) caps the lags
// searched below n / 2.  NaN or infinite values -> std::invalid_argument.
std::vector<std::size_t> find_seasons(const double* x, std::size_t n, std::size_t max_num_seasons,
                                      double sub_season_percent_delta, std::size_t max_period = 0);

}  // namespace velmora::core::engine
