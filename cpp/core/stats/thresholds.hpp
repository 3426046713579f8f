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
// the mean of the scores below it.  The group is cut into stretches of time (a score at most
// `span` positions after another of the group belongs to its stretch).  A pattern the model
// sees recur stays in the scale: at least four stretches, each beginning one lag (give or
// take one position) from the beginning of another, the same lag for all (a daily step up
// and down seen on every day of two days and more), so that a higher setting raises the
// threshold past it.  Otherwise a handful of events (fewer than 16 stretches, or no more
// than one in 80 scores) is set aside however alike they are: a spike seen by every window
// holding it, spikes of one height at unrelated times do not hide one another.  Of more
// events (an idle metric's bursts in 2% of its rows, how it behaves) only a stretch standing
// `far` standard deviations above every score outside it, the other stretches included, is
// set aside.  Nothing is set aside from scores whose median absolute deviation is nil beside
// their range (most of them equal, as a model that reproduces the series exactly scores its
// rows).  What is set aside depends on the scores alone, never on a threshold's setting: a
// threshold drawn from the rest rises with its setting.  aside[i] is 1 for a score set aside.
std::vector<char> far_above(const double* x, std::size_t n, double far = 10.0, std::size_t span = 1);

// The finite scores that far_above keeps, in their order.
std::vector<double> without_outliers(const double* x, std::size_t n, double far = 10.0, std::size_t span = 1);

}  // namespace velmora::core::stats
