// The column names an estimator was fitted on, kept as scikit-learn keeps them
// (`feature_names_in_`), and the check of a later frame against them.
//
// A frame given after a fit on a frame is read by name, never silently by position: a
// frame with the fitted names in the fitted order passes as it is; the same names in
// another order, a missing name or an unseen one are refused with scikit-learn's texts
// (so its check_dataframe_column_names_consistency holds), followed by both lists of
// names.  Arrays, frames whose column labels are not all text (positions, numbers), and
// estimators fitted on such input (or pickled before they kept names) read by position as
// before.
#pragma once

#include <pybind11/pybind11.h>

namespace velmora::bind {

namespace py = pybind11;

// The text column labels of `X` as a numpy object array, or None where X is no pandas
// frame or its labels are not all str.
py::object frame_feature_names(py::handle X);

// At fit: sets self.feature_names_in_ to X's names (frame_feature_names), or removes one
// an earlier fit left when X has none.
void record_feature_names(py::handle self, py::handle X);

// Before a later read of X: where self keeps feature_names_in_ and X is a frame whose
// labels are not those names in that order, raises the ValueError described above
// (`what` names the argument in the message: "X" mostly).  Returns nothing: X is read
// as it is.
void check_feature_names(py::handle self, py::handle X, const char* what = "X");

// The names record_feature_names kept on self, or AttributeError where it kept none: the
// getter of a feature_names_in_ property, for classes whose base has one that reads
// elsewhere (a scikit-learn Pipeline asks its first step, which may see only arrays).
py::object recorded_feature_names(py::handle self);

// The door of X into a fitted estimator that reads rows: check_feature_names, then X as a
// two-dimensional array of rows (row_matrix: dtype kept, a vector one column), made once
// here and handed on to everything the call reads of X.
py::object named_rows(py::handle self, py::handle X, const char* what = "X");

}  // namespace velmora::bind
