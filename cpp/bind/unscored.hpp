// Labels of anomaly scores, and the one rule every detector follows for a row it cannot
// score.
//
// A row is anomalous (-1) when its score is above its threshold, else normal (1).  A row
// whose score or threshold is NaN has not been judged: the detector could not score it (a
// missing value, no window or no forecast before it).  It is labelled 1 all the same, so
// that every row keeps its one label and a stream's labels stay in step with its rows, but
// never in silence: the call warns (UserWarning, "<who>: k of n rows could not be scored
// ...") naming those rows as the caller finds them in X (bind/row_names.hpp: the time
// stamp, else the index label, else the position) and why each went unscored.  A caller who must
// judge every row turns that warning into an error
// (warnings.filterwarnings("error", message=".*could not be scored")).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "bind/row_names.hpp"

namespace velmora::bind {

namespace py = pybind11;

// Why row i (a row left unscored) went unscored, in a few words ("its value is missing");
// rows with the same reason are named together.
using UnscoredWhy = std::function<std::string(std::size_t)>;

// The name a detector's messages give it: the class the caller holds.  A block that wraps
// a detector records its own class name on the detector it builds (`_shown_as`), so that
// the detector's warnings name the block the caller made, not the wrapped class.
std::string shown_name(py::handle detector);

// The labels of `n` scores: -1 where scores[i] > thresholds[i] (or > `threshold` when
// `thresholds` is null), else 1; rows left unscored as the rule above says (`why` null: "the
// model gave it no score").  int64, one per score.  The scores are those of the last n rows
// of the X that `names` names (RowNames(X, time column)): one per row, or one per row a
// window ends at.
py::array_t<std::int64_t> labels_above(const std::string& who, const double* scores, std::size_t n,
                                       const double* thresholds, double threshold, const RowNames& names,
                                       const UnscoredWhy& why = nullptr);

// The warning of the rule alone, for rows whose labels are made otherwise: warns when any of
// the `n` scores (or thresholds) is NaN.
void warn_unscored(const std::string& who, const double* scores, std::size_t n, const double* thresholds,
                   double threshold, const RowNames& names, const UnscoredWhy& why = nullptr);

}  // namespace velmora::bind
