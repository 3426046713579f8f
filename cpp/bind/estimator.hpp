// Estimator-protocol errors in scikit-learn's own wording, for classes whose methods
// check their fitted state or their parameters themselves.
#pragma once

#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace velmora::bind {

namespace py = pybind11;

// Raises sklearn.exceptions.NotFittedError "This <Class> instance is not fitted yet. Call
// 'fit' with appropriate arguments before using this estimator."
[[noreturn]] void raise_not_fitted(py::handle self);

// Refuses, before anything is set, a key of `kwargs` that is not one of `valid`:
// ValueError "Invalid parameter '<key>' for estimator <repr>. Valid parameters are:
// [<sorted names>]." (what BaseEstimator.set_params says).
void check_param_keys(py::handle self, py::dict kwargs, const std::vector<std::string>& valid);

// Removes these attributes from the instance __dict__ where present: fitted state of an
// earlier fit that must not outlive a new fit which fails.
void forget_attributes(py::handle self, std::initializer_list<const char*> names);

}  // namespace velmora::bind
