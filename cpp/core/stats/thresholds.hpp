// Thresholds that split anomaly scores into normal and anomalous (a score above the
// threshold is anomalous).  Each is computed on the finite scores given (NaN and infinite
// values are left out) and is NaN when none is finite.
#pragma once

#include <cstddef>
#include <vector>

namespace velmora::core::stats {

// Otsu's threshold: of `bins` equal-width bins over [min, max], the bin edge that
// maximises the between-class variance of the two sides.  Equal scores give their value.
double otsu_threshold(const double* x, std::size_t n, std::size_t bins = 256);

// Q3 + k * (Q3 - Q1), with numpy's linear percentiles.
double iqr_threshold(const double* x, std::size_t n, double k);

// mean + k * standard deviation (population).
double zscore_threshold(const double* x, std::size_t n, double k);

// The scores standing far above the rest, for thresholds drawn from scores that may hold
// anomalies themselves (a spike's own score would widen the scale it is judged by until it
// hides).  x holds the scores in time order, and `span` is the number of consecutive scores
// one event can reach (a window model's lookback: every window holding a spike scores it).
//
// First the group: the k largest finite scores for the largest k, at most a tenth of the
// scores, whose k-th largest lies more than `far` standard deviations (population) above
// the mean of the scores below it.  The group is then cut into stretches of time (a score at
// most `span` positions after another of the group belongs to its stretch), and a stretch
// is set aside only when each of its scores also stands `far` standard deviations above all
// the scores outside it (less the stretches already set aside, taken from the highest peak
// down): an event seen once is set aside, while scores that recur in other stretches (a
// daily step seen on every day of the training rows) are the model's normal, kept in the
// scale so that a higher setting raises the threshold past them.  Nothing is set aside from
// scores whose median absolute deviation is nil beside their range (most of them equal, as a
// model that reproduces the series exactly scores its rows).  aside[i] is 1 for a score set
// aside.
std::vector<char> far_above(const double* x, std::size_t n, double far = 10.0, std::size_t span = 1);

// The finite scores that far_above keeps, in their order.
std::vector<double> without_outliers(const double* x, std::size_t n, double far = 10.0, std::size_t span = 1);

// The `far` of far_above for a threshold `sds` standard deviations above the mean: 10, or
// sds where that is more.  Scores set aside are those the threshold drawn from the rest
// flags, so a higher setting sets aside fewer (never more) and calls more of the high
// training scores normal, as it should.
double far_for(double sds);

}  // namespace velmora::core::stats
