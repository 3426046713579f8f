// What ClassBuilder::finish gives an estimator class of ours that the estimator protocol
// asks of it and the class does not define itself: whether an instance was fitted, read
// from its state, and a transformer's tags.  Every class built through ClassBuilder gets
// them; a module includes this header only for a mixin of its own that gives transform.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace velmora::bind {

namespace py = pybind11;

// Whether a fit went through record_feature_names (bind/feature_names.hpp) on self, with
// names or without.
bool fit_recorded(py::handle self);

// Whether an instance of a class of ours was fitted, read from its state alone: a fit
// through the feature-names door (fit_recorded), or an attribute of its __dict__ named as
// scikit-learn names fitted ones (a trailing underscore, not two leading ones).
bool fitted_state(py::handle self);

// What ClassBuilder::finish adds to a class deriving from scikit-learn's BaseEstimator
// (nothing to any other class; scikit-learn is never imported for it):
// - __sklearn_is_fitted__ answering fitted_state, where the class has fit and neither it
//   nor a base answers the question itself: check_is_fitted, and a scikit-learn Pipeline
//   ending in the estimator, then see a fit on an array as the fit it is (a fit on a frame
//   alone leaves feature_names_in_, which scikit-learn's own rule sees);
// - transformer_tags_method, where the class has transform and its tags are
//   BaseEstimator's own (neither the class nor a base, such as a TransformerMixin, gives
//   tags), so that check_estimator and the composition tools take it for the transformer
//   it is.
void complete_estimator_protocol(py::handle cls, const std::string& qualname, const std::string& module);

// A __sklearn_tags__ for the class `cls` (named `qualname` in `module`): the tags of the
// classes after it in the instance's order, with the transformer tags scikit-learn gives a
// TransformerMixin where the instance has transform and they left them unset.  Also for a
// mixin of ours that gives transform to the classes built on it.
py::object transformer_tags_method(py::handle cls, const std::string& qualname, const std::string& module);

}  // namespace velmora::bind
