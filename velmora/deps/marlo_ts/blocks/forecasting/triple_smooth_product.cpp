// velmora.deps.marlo_ts.blocks.forecasting.triple_smooth_product: the block HWMultiplicative, the library's
// CadenceModel with the engine algorithm "hw" of type "multiplicative".
// The constructor hands every argument on to the first constructor after
// SKLearnEstimatorMixin in the instance's method resolution order.
#include <pybind11/stl.h>

#include "bind/block_layer.hpp"
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;

// Assembles a forecaster class at import time from the wrapped CadenceModel and three role
// classes, then fixes its engine settings through a constructor of its own. The imported classes
// are also set as module attributes, so Python code can reach them under this module's name. No
// forecasting happens here: the work stays with the wrapped model and the inherited roles.
PYBIND11_MODULE(triple_smooth_product, m) {
    py::object wrapped =
        vb::import_from("velmora.deps.sesko.sklearn_wrappers.forecasters.cadence_models", "CadenceModel");
    m.attr("CadenceModel") = wrapped;
    m.attr("block") = vb::import_from("velmora.deps.marlo_core", "block");
    py::object estimator = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnEstimatorMixin");
    py::object predictor = vb::import_from("velmora.deps.marlo_ts.blocks.sklearn_mixins", "SKLearnPredictorMixin");
    m.attr("SKLearnEstimatorMixin") = estimator;
    m.attr("SKLearnPredictorMixin") = predictor;
    py::object role = vb::import_from("velmora.deps.marlo_ts.blocks.forecasting.base", "ForecasterBase");
    m.attr("ForecasterBase") = role;
    // The order of the bases matters, since it sets the method resolution order: the predictor
    // mixin comes after the estimator mixin, so its constructor can still be found when the search
    // starts past the estimator.
    vb::define_wrapper(
        m,
        {"HWMultiplicative",
         "\nForecaster block implementation that wraps\nForecaster block implementation that wraps Holt-Winters model "
         "from sklearn based Tresko forecasters.\nSets algorithm as 'hw' multiplicative\n",
         "block",
         "f583d71c-3b71-41e0-8e9b-04c4d43d1xyz",
         "HWMultiplicative Forecasters",
         {role, estimator, predictor},
         {{"_WRAPPED_CLASS", wrapped},
          {"_TS_COL_PARAM", py::str("ts_icol_loc")},
          {"_VAL_COLS_PARAM", py::cast(std::vector<std::string>{"target_column_indices", "feature_column_indices"})}}},
        [estimator](vb::ClassBuilder& b, std::shared_ptr<py::handle>) {
            // The estimator class is passed as the point in the resolution order after which the
            // next constructor is looked up.
            vb::engine_constructor(b, estimator, {"hw", "multiplicative", false});
        });
    // Has to follow define_wrapper, because the class is read back from the module here.
    m.attr("HWMultiplicative").attr("__init__").attr("__doc__") =
        "Construct with passthrough arguments and change only algorithm to specific algorithm\n\n        Kwargs:\n     "
        "       algorithm: change algorithm that is initialized by wrapped class to hw multiplicative\n        ";
}
