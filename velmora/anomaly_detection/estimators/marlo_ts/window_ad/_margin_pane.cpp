// velmora.anomaly_detection.estimators.marlo_ts.window_ad._margin_pane: MarginPane, a
// one-class support-vector model on flattened windows.  The one-class model takes the
// entries `params` held when the module was imported; every construction without steps
// gets its own new steps.
#include "bind/toolkit.hpp"

namespace py = pybind11;
namespace vb = velmora::bind;
using namespace pybind11::literals;

namespace velmora::margin_pane {
vb::ModuleRef this_module;
}

PYBIND11_MODULE(_margin_pane, m) {
    using namespace velmora::margin_pane;
    this_module.set(m);
    m.attr("ExtendedBase") =
        vb::import_from("velmora.anomaly_detection.estimators.marlo_ts.window_ad._base", "ExtendedBase");
    m.attr("RANDOM_STATE") = py::int_(42);
    py::dict params;
    params["nu"] = 0.5;
    params["kernel"] = "rbf";
    params["degree"] = 3;
    params["coef0"] = 0.0;
    params["tol"] = 0.001;
    m.attr("params") = params;
    py::dict at_import = params.attr("copy")();
    py::object factory = py::cpp_function([at_import]() {
        py::list steps;
        steps.append(
            py::make_tuple("Flatten", vb::import_attr("velmora.deps.marlo_ts.blocks.transformers", "Flatten")()));
        py::object svm = vb::import_attr("sklearn.svm", "OneClassSVM")(**at_import);
        steps.append(py::make_tuple(
            "OneClassSVM", vb::import_attr("velmora.deps.marlo_ts.blocks.anomaly_detection", "GeneralizedAnomalyModel")(
                               "base_learner"_a = svm, "fit_function"_a = "fit",
                               "predict_function"_a = "decision_function", "score_sign"_a = -1)));
        return steps;
    });
    py::dict overrides;  // every setting at the anomaly pipelines' default
    vb::import_attr("velmora.deps.zarn.time_series.pipeline._anomaly_pipelines", "_preset_class")(
        m, "MarginPane", m.attr("ExtendedBase"), overrides, factory, "MarginPane");
}
