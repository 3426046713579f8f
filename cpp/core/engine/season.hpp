// Season lengths found in a series, from the peaks of its autocorrelation.
//
// The series is freed of its linear trend, its autocorrelation is computed up to half
// its length, and the lags where it has a local maximum that is significant (Bartlett's
// bound) and rises clearly above the trough before it are the candidates, each placed
// where the unbiased estimate of the correlation peaks near it; a slowly
// moving series whose candidates do not come back strongly is searched again through
// its changes.  The strongest candidate comes first, standing for the shortest nearly
// as strong candidate it is a multiple of.  Two lengths of which one is a multiple of
// the other (within max(1 lag, sub_season_percent_delta percent)) are both seasons only
// when the longer one's correlation stands above those of the multiples beside it (a
// week of 168 hours over days of 24).
//
// With weigh_repeats, the repeat errors of the series (the mean absolute difference at a
// lag) weigh in as well: the strongest season is placed where the series repeats best
// near it, a longer length is a season of its own also where it repeats clearly better than
// the multiples beside it, and a length repeating no better than one that divides it
// stands for that one.
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::core::engine {

// A series longer than kSeasonSpan values is searched in its last kSeasonSpan values, so
// that the search costs the same however long the series (seasons up to half of that).
constexpr std::size_t kSeasonSpan = std::size_t{1} << 18;

// Up to max_num_seasons season lengths (>= 2), strongest first; empty when none is
// found or the series is shorter than 8.  max_period (0 = no limit) caps the lags
// searched below n / 2 (n at most kSeasonSpan).  NaN or infinite values ->
// std::invalid_argument.
std::vector<std::size_t> find_seasons(const double* x, std::size_t n, std::size_t max_num_seasons,
                                      double sub_season_percent_delta, std::size_t max_period = 0,
                                      bool weigh_repeats = false);

}  // namespace velmora::core::engine
