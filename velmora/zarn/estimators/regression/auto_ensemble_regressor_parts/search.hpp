// The automatic ensemble search shared by EnsembleRegressor and ForecastSweep: every
// path of an estimator DAG becomes a scikit-learn Pipeline, the pipelines are fitted on
// the older rows and ranked on a time-ordered holdout of the newest rows within the time
// budgets, the best ones are refitted on every row and combined, and bagged copies of
// them give prediction bounds.
#pragma once

#include "bind/toolkit.hpp"

namespace velmora::auto_ensemble_regressor {

namespace py = pybind11;
namespace vb = velmora::bind;

// The extension module, for LOGGER and the other names read at call time.
extern vb::ModuleRef this_module;

// Fraction of the newest rows held out to rank the candidate pipelines.
inline constexpr double kHoldoutFraction = 0.2;

// fit: reads stages, total_execution_time, execution_time_per_pipeline,
// execution_platform and random_state from the estimator; the ensemble settings come as
// arguments (ForecastSweep keeps one leader and no stacking).  Sets the fitted
// attributes and returns the estimator.
py::object fit_search(py::object est, py::object X, py::object y, py::object n_leaders, py::object ensemble_type,
                      py::object n_bags, py::object max_samples);

// The combined point prediction: (n,) when fit saw a one-dimensional y, else (n, k).
py::object predict(py::object est, py::object X);

// Bounds from the bagged copies of the leaders, widened to hold the point prediction:
// (n, 2) for one output, (k, n, 2) for k outputs; [..., 0] lower, [..., 1] upper.
py::object predict_interval(py::object est, py::object X, py::object percentile);

// __sklearn_tags__ of a search class `cls`: its bases' tags, declared multi-output (the
// search wraps single-output regressors per output itself).
py::object multi_output_tags(py::handle cls, py::object est);

// The DAG used when none is given: a scaling stage and a few quick regressors.
py::object default_stages();

}  // namespace velmora::auto_ensemble_regressor
