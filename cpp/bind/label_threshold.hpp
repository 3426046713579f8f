// The threshold a fitted detector labels rows with, read where labels (or thresholds) are
// asked for.  A model stored by an earlier version may hold a NaN threshold, which it was
// fitted with: its scores never read the threshold and are still given, and its labels are
// refused in words that say how to set a threshold on the model as it is.
#pragma once

#include <pybind11/pybind11.h>

#include <cmath>
#include <string>

#include "bind/toolkit.hpp"

namespace velmora::bind {

namespace py = pybind11;

// finite_setting (bind/values.hpp) for a fitted detector's threshold setting `name`:
// ValueError "<name> must be a finite number, got nan: <who> gives anomaly scores without a
// threshold, but labels need one: set it on the fitted model with <setter>" (setter such
// as "set_params(anomaly_threshold=...)").
inline double label_threshold(py::handle value, const char* name, const std::string& who, const std::string& setter) {
    const double v = number_arg(value, name).value;
    if (!std::isfinite(v))
        raise(exc_ValueError(), std::string(name) + " must be a finite number, got " +
                                    py::repr(value).cast<std::string>() + ": " + who +
                                    " gives anomaly scores without a threshold, but labels need one: set it on the "
                                    "fitted model with " +
                                    setter);
    return v;
}

}  // namespace velmora::bind
