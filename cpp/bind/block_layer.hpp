// The block and workflow layer of velmora.deps.marlo_ts: a block or workflow class wraps
// an algorithm class (`_WRAPPED_CLASS`) and keeps an instance of it, built from the
// block's own constructor arguments, in `_wrapped_model`.  The mixin modules compose
// their classes from these pieces, and each wrapper module defines its class through
// define_wrapper.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <memory>

#include <string>
#include <utility>
#include <vector>

#include "bind/toolkit.hpp"

namespace velmora::bind {

namespace py = pybind11;

// self._wrapped_model = type(self)._WRAPPED_CLASS(*args, **kwargs)
void build_wrapped(py::handle self, py::tuple args, py::dict kwargs);
// self._wrapped_model, or AttributeError "<Class> has no wrapped model yet".
py::object wrapped_model(py::handle self);
// What a wrapped model is handed for `X`: a pandas frame's columns fill the column keywords
// that the class declares (`_TS_COL_PARAM`, `_VAL_COLS_PARAM`, one name or a list).  Without
// datetime columns, the value keywords still at None become every column.  With them, a
// class with a time keyword gets the first datetime column as its time column ([position],
// handed on as epoch milliseconds) when the keyword is None or -1, and the other columns as
// the value columns not chosen yet (None, -1, or naming a datetime column; a single-series
// class takes the series another value keyword names, and refuses several value columns
// when none does; a target or feature keyword of the model that the class does not declare
// and that names a datetime column takes the first value column); a class without one is
// handed the frame without its datetime columns
// (positions count the columns handed on).  With `_INTERNAL_TIMESERIES_IMPL`
// "numpy" the frame is handed on as its values.
//
// The keywords hold positions, so a fit on a frame records its columns (`_fitted_columns`)
// and the keywords it filled; a later frame is matched to the fitted columns by name: the
// same columns pass as they are, the fitted columns in another order or among others are
// taken by name in the fitted order, and a fitted column the frame lacks is refused with a
// ValueError naming it.  A refit fills the keywords it filled before afresh.  Arrays keep
// their positions.  `caller`, when given, is set to the frame whose rows and columns the
// result stands for (X, or X's fitted columns; None for an array), for naming its rows
// (CallerRows, bind/row_names.hpp).
enum class Use { fit, later };
// The by-name reading above for a frame X and the names of the columns a fit kept
// (`fitted_names`, a list): X itself, X's fitted columns in the fitted order, or the
// ValueError naming the fitted columns X lacks.  For a block that keeps its columns
// otherwise (TSStandardScaler: feature_names_in_).
py::object columns_as_fitted(py::handle self, py::handle X, py::handle fitted_names);
py::object prepared_input(py::handle self, py::handle X, Use use = Use::later, py::object* caller = nullptr);

// Members shared by the mixins.
ClassBuilder& wrapped_init(ClassBuilder& b);               // __init__(self, *args, **kwargs)
ClassBuilder& wrapped_params(ClassBuilder& b);             // get_params / set_params / __repr__
ClassBuilder& wrapped_fit(ClassBuilder& b);                // fit(X, y=None) -> self
ClassBuilder& delegate(ClassBuilder& b, const char* name,  // name(X, *args, **kwargs)
                       const char* doc);

enum class FitInputs { None, X, XY };

// One wrapper class in the shape every block and workflow module shares: the module
// docstring doubles as the class docstring; `attrs` are the class attributes after
// `__doc__` (`_WRAPPED_CLASS` first where there is one); `fit` (when not None) calls the
// fit that follows the class in the method resolution order with X, or X and y; with
// `matrices` the read-only properties precision_ and covariance_ read the wrapped model.
// `extra` adds further members.  The class is passed through
// `<velmora.deps.marlo_core>.<decorator>(identifier, description, "0.0.1")` and the
// decorator's result is bound in the module under `name`, and returned.
struct WrapperSpec {
    const char* name;
    const char* module_doc;
    const char* decorator;  // "block" or "workflow"
    const char* identifier;
    const char* description;
    std::vector<py::object> bases;
    std::vector<std::pair<std::string, py::object>> attrs;
    FitInputs fit = FitInputs::None;
    bool matrices = false;
};
py::object define_wrapper(py::module_ m, const WrapperSpec& spec,
                          const std::function<void(ClassBuilder&, std::shared_ptr<py::handle>)>& extra = nullptr);

// `from <module> import <name>`, bound in the module under `as_name` (the name itself when
// null) and returned.
py::object bind_import(py::module_ m, const char* module, const char* name, const char* as_name = nullptr);

// A block of the modelling library's anomaly detectors: the class `name` of `wrapped_module`
// bound as WrappedEstimator, `block` and the three mixins bound in the module, the bases
// ZARNAnomalyDetectorMixin, SKLearnEstimatorMixin, SKLearnPredictorMixin, the description
// "Block wrapper for <path>" and the docstring "\nBlock implementation that wraps <path>\n".
py::object define_detector_block(py::module_ m, const char* name, const char* wrapped_module, const char* path,
                                 const char* identifier, FitInputs fit, bool matrices);

// A transforming block (augmentors, scalers): the class `name` of `wrapped_module` bound as
// WrappedEstimator, `block`, SKLearnEstimatorMixin and SKLearnTransformerMixin bound in the
// module and the bases; the description "Block wrapper for <path>", the docstring
// "\nBlock implementation that wraps <path>\n"; `attrs` are class attributes after
// `_WRAPPED_CLASS`.
py::object define_transformer_block(py::module_ m, const char* name, const char* wrapped_module, const char* path,
                                    const char* identifier,
                                    const std::vector<std::pair<std::string, py::object>>& attrs = {});

// A workflow over a pipeline class of the modelling library: the class `name` of
// `wrapped_module` bound as WrappedEstimator, `workflow`, SKLearnWorkflowMixin and the two
// anomaly-workflow mixins bound in the module, the bases ZARNAnomalyMixin and
// SKLearnAnomalyDetectorWorkflowMixin; `extra` adds members.
py::object define_workflow(py::module_ m, const char* name, const char* wrapped_module, const char* module_doc,
                           const char* identifier, const char* description,
                           const std::function<void(ClassBuilder&, std::shared_ptr<py::handle>)>& extra = nullptr);

// The constructor of a block over an engine algorithm: `algorithm` (and `algorithm_type`
// when not null) replace the caller's, `confidence_interval` is 0.95 unless given (with
// `confidence_default`), and every argument goes on to the first constructor after
// `estimator_mixin` in the instance's method resolution order.  The caller's mapping is not
// changed.
struct EngineKeywords {
    const char* algorithm;
    const char* algorithm_type;
    bool confidence_default;
};
void engine_constructor(ClassBuilder& b, py::object estimator_mixin, EngineKeywords keywords);

// A block over the library's PointwiseBoundedAnomalyDetector with one engine algorithm
// (velmora.deps.marlo_ts.blocks.anomaly_detection.band_guard_*): PointwiseBoundedAnomalyDetector,
// `block`, SKLearnAnomalyDetectorMixin and the two estimator mixins bound in the module (and
// TimeSeriesType with `single_series`), the bases SKLearnEstimatorMixin, SKLearnPredictorMixin,
// SKLearnAnomalyDetectorMixin, the docstring and description naming the detector and `name`,
// the time column "ts_icol_loc" and as value columns the target and feature columns of one
// series (`single_series`) or the feature columns; the constructor of engine_constructor, whose
// docstring names the algorithm (and its type) and whose shown signature (help(), inspect) the
// detector's settings less the fixed ones, by keyword; `partial_fit`, the detector's, returning
// the block.
struct BoundedBlock {
    const char* name;
    const char* identifier;
    EngineKeywords keywords;
    bool single_series;
};
py::object define_bounded_block(py::module_ m, const BoundedBlock& spec);

}  // namespace velmora::bind
