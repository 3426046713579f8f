// The column names an estimator was fitted on, kept as scikit-learn keeps them
// (`feature_names_in_`), and the check of a later frame against them.
//
// A frame given after a fit on a frame is read by name, never silently by position: a
// frame with the fitted names in the fitted order passes as it is; the same names in
// another order, a missing name or an unseen one are refused with scikit-learn's texts
// (so its check_dataframe_column_names_consistency holds), followed by both lists of
// names and a selection that gives the fitted columns (by position where a name repeats:
// selecting a repeated name by name takes all its columns).  Where one side has names and
// the other none, X is read by position with scikit-learn's warnings: an array (or a frame
// whose column labels are not all text) after a fit on names, "X does not have valid
// feature names, but <Class> was fitted with feature names"; a frame of text labels after a
// fit without names (on an array, or an estimator pickled before it kept names), "X has
// feature names, but <Class> was fitted without feature names".  The warnings are the
// caller's: a call the library makes itself (a pipeline's steps, a wrapper's inner model,
// one method calling another) gives none (fastcall::inside_library_call).
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace velmora::bind {

namespace py = pybind11;

// The text column labels of `X` as a numpy object array, or None where X is no pandas
// frame or its labels are not all str.
py::object frame_feature_names(py::handle X);

// At fit: sets self.feature_names_in_ to X's names (frame_feature_names), or removes one
// an earlier fit left when X has none (and marks the fit as one without names).
void record_feature_names(py::handle self, py::handle X);

// Before a later read of X by a fitted estimator (never in a fit, nor before one: an
// estimator without feature_names_in_ counts as fitted without names): where self keeps feature_names_in_
// and X is a frame whose labels are not those names in that order, raises the ValueError
// described above; where only one side has names, warns as said above (`what` names the
// argument in the texts: "X" mostly).  None passes.  Returns nothing: X is read as it is.
void check_feature_names(py::handle self, py::handle X, const char* what = "X");

// check_feature_names for a transform that reads X before any fit too (a stateless one):
// after a fit only, so that an estimator never fitted is not said to be fitted without
// names.  (record_feature_names marks a fit on input without names.)
void check_feature_names_once_fitted(py::handle self, py::handle X, const char* what = "X");

// Whether self was fitted: a fit through this door (with names or without), or else
// scikit-learn's rule (fitted attributes, or the class's own __sklearn_is_fitted__).
bool fitted_at_all(py::handle self);

// The refusal of check_feature_names alone, without its warnings: for a class whose
// scikit-learn parent reads X next and warns itself.
void refuse_feature_names(py::handle self, py::handle X, const char* what = "X");

// The warning above alone, for a class that keeps a fit's columns otherwise: whether the
// fit saw names, whether X has them (frame_feature_names).  Nothing when both or neither
// have, or when the library itself makes the call.
void warn_one_sided_names(py::handle self, bool fitted_with_names, bool given_names, const char* what = "X");

// The names record_feature_names kept on self, or AttributeError where it kept none: the
// getter of a feature_names_in_ property, for classes whose base has one that reads
// elsewhere (a scikit-learn Pipeline asks its first step, which may see only arrays).
py::object recorded_feature_names(py::handle self);

// X as `model` (an inner model the library calls, a scikit-learn one among them) was
// fitted: a frame of text labels as its values where the model kept no names; rows
// without names (an array, a frame of other labels) as a frame of the model's names where
// it kept some and the widths agree; X itself otherwise.  So that the
// inner model of a wrapper fitted on a frame and read with an array (or fitted on an
// array, or pickled so, and read with a frame) warns nothing of its own: the caller's X
// went through the wrapper's door first.
py::object as_fitted_by(py::handle model, py::handle X);

// A frame X of text labels given for columns a fit kept by the names `names` (in the order
// they are read: the drivers of a forecaster's future rows): X itself where they come in
// that order, else the values of its columns in that order (as_matrix, then the columns by
// position), the same names in any order being the same columns.  A
// missing or unseen name (or, where a name repeats, any other order) is refused in
// scikit-learn's texts followed by both lists: "<Class> was fitted with the <kind>s 'a',
// 'b'; <what> has 'b', 'c'.".
py::object columns_by_name(py::handle self, py::handle X, py::handle names, const char* what, const std::string& kind);

// The door of X into a fitted estimator that reads rows: check_feature_names, then X as a
// two-dimensional array of rows (row_matrix: dtype kept, a vector one column), made once
// here and handed on to everything the call reads of X.
py::object named_rows(py::handle self, py::handle X, const char* what = "X");

// How many columns X has where it is a table of two dimensions (an array, a frame, a list
// of rows of one length), else -1 (left to the caller's own reading of X).
long long columns_of(py::handle X);

// The width check of a fitted estimator that reads X by position: where X has another
// number of columns (columns_of) than the `fitted` ones (a count; None where the fit kept
// none, as in a pickle made before it did), raises ValueError in the caller's terms:
//   "GaussianGraphicalModel: fitted on 6 attributes, given 5: X must hold the 6 columns of
//    the training data, in their order"
// (the class the caller holds: vb::shown_name), instead of what an inner model or a matrix
// product says further in (the inner model's class, or two shapes).  `what` names the
// argument; `more` is added to the message (a sentence of the estimator's own).  A frame
// whose names differ from the fitted ones is the names check's (check_feature_names,
// before this one).
void refuse_other_width(py::handle self, py::handle fitted, py::handle X, const char* what = "X",
                        const std::string& more = "");

// The same check for rows that go on below the rows a fit kept (a forecaster's lookback
// history, `kept`, a two-dimensional table; anything else checks nothing): X of another
// width is refused as above, naming both widths, instead of numpy's concatenation error.
void refuse_other_width_than_kept(py::handle self, py::handle kept, py::handle X);

}  // namespace velmora::bind
